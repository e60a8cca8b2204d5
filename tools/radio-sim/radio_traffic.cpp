// Traffic of a real radio: slice status lines, change lines, chatter and impairment options.
#include "tools/radio-sim/radio_traffic.h"

#include "tools/radio-sim/text.h"

#include <cstdlib>

namespace {

// The full slice status in a radio's order: receive settings first, the D-STAR mode and the
// transmit flag among the last fields. %u slice, %s frequency, %08X client, %d tx, %s mode.
const char *const FULL_FIELDS[] = {
    "RF_frequency=%s",
    "sample_rate=24000",
    "index_letter=%c",
    "rit_on=0",
    "rit_freq=0",
    "xit_on=0",
    "xit_freq=0",
    "rxant=ANT1",
    "wide=0",
    "filter_lo=-3500",
    "filter_hi=3500",
    "step=5000",
    "step_list=1,10,50,100,500,1000,2000,3000",
    "agc_mode=med",
    "agc_threshold=65",
    "agc_off_level=10",
    "pan=0x40000000",
    "in_use=1",
    "txant=ANT1",
    "loopa=0",
    "loopb=0",
    "qsk=0",
    "dax=1",
    "dax_clients=0",
    "lock=0",
    "client_handle=0x%08X",
    "active=1",
    "audio_level=50",
    "audio_pan=51",
    "audio_mute=0",
    "record=0",
    "play=disabled",
    "record_time=0.0",
    "anf=0",
    "anf_level=0",
    "nr=0",
    "nr_level=0",
    "nb=0",
    "nb_level=50",
    "wnb=0",
    "wnb_level=0",
    "apf=0",
    "apf_level=0",
    "squelch=1",
    "squelch_level=20",
    "diversity=0",
    "diversity_parent=0",
    "diversity_child=0",
    "diversity_index=1342177293",
    "ant_list=ANT1,ANT2,RX_A,XVTA",
    "mode_list=LSB,USB,AM,CW,DIGL,DIGU,SAM,FM,NFM,DFM,RTTY,DSTR",
    "fm_tone_mode=OFF",
    "fm_tone_value=67.0",
    "fm_repeater_offset_freq=0.000000",
    "tx_offset_freq=0.000000",
    "repeater_offset_dir=SIMPLEX",
    "fm_tone_burst=0",
    "fm_deviation=5000",
    "dfm_pre_de_emphasis=0",
    "post_demod_low=300",
    "post_demod_high=3300",
    "rtty_mark=2125",
    "rtty_shift=170",
    "digl_offset=2210",
    "digu_offset=1500",
    "post_demod_bypass=0",
    "rfgain=0",
    "tx_ant_list=ANT1,ANT2,XVTA",
    "tx=%d",
    "mode=%s",
};

// Spaces the slices 0.025 apart from 145.5, with six decimals: slice 3 gives 145.575000.
// radioTraffic_changeLine repeats this formula, so the two must change together.
std::string frequency(const SimSlice &slice) {
    return textf("%.6f", 145.5 + 0.025 * slice.number);
}

// Four handles against nine lines in CHATTER: the counts share no factor, so
// radioTraffic_chatterLine goes through all 36 pairings before it repeats. Adding an entry to
// either table changes that cycle.
const uint32_t CHATTER_HANDLES[] = {0, 0x3C4D5E6F, TRAFFIC_GUI_HANDLE, 0x5D6E7F80};

// These lines go out as arguments of a %s, not as formats, so a percent sign in one would need no
// doubling.
const char *const CHATTER[] = {
    "meter 7.src=SLC#7.num=0#7.nam=LEVEL#7.low=-150.0#7.hi=20.0#7.desc=Signal strength#7.unit=dBm",
    "display pan 0x40000000 center=145.500000 bandwidth=0.200000 min_dbm=-135.00 max_dbm=-40.00 "
    "fps=25 average=50 weighted_average=0 rfgain=0 rxant=ANT1 wide=0 loopa=0 loopb=0 band=2 "
    "daxiq_channel=0 xpixels=1024 ypixels=700",
    "radio slices=3 panadapters=2 lineout_gain=60 lineout_mute=0 headphone_gain=50 "
    "headphone_mute=0 remote_on_enabled=0 pll_done=0 freq_error_ppb=0 tnf_enabled=0 "
    "snap_tune_enabled=1 nickname=sim callsign=N0SIM binaural_rx=0 full_duplex_enabled=0",
    "transmit freq=145.500000 rfpower=50 tunepower=10 hwalc_enabled=0 inhibit=0 dax=0 "
    "sb_monitor=0 mon_gain_sb=50 mic_selection=MIC mic_level=40 mic_boost=1 compander=0 "
    "vox_enable=0 speech_processor_enable=1 lo=100 hi=2900 tx_antenna=ANT1 pitch=600 speed=30",
    "client 0x3C4D5E6F connected local_ptt=0 program=Logger station=Shack",
    "slice 1 RF_frequency=14.074000 client_handle=0x3C4D5E6F",
    "atu status=NONE_ENABLED atu_enabled=0 memories_enabled=0 using_mem=0",
    "display waterfall 0x42000000 auto_black=1 black_level=0 color_gain=50 line_duration=100",
    "slice 2 audio_level=35 client_handle=0x5D6E7F80",
};

// Base 0 lets strtoul take decimal, 0x hexadecimal and octal with a leading zero: "42" and "0x2A"
// both give 42, while "010" gives 8. *value may be written even when the result is false.
bool parseUnsigned(const std::string &text, unsigned long max, unsigned long *value) {
    // strtoul itself would skip leading spaces and accept a sign, turning "-1" into a huge number;
    // asking for a digit first refuses both.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return false;
    }
    char *end = nullptr;
    *value = strtoul(text.c_str(), &end, 0);
    // Anything left after the number fails, so "12x" is refused and not read as 12.
    return *end == '\0' && *value <= max;
}

// Keeps empty parts: "3:DSTR:tx" gives three parts, "3:" gives "3" and an empty one, and empty
// text gives a single empty part, so the result has at least one element.
std::vector<std::string> splitColons(const std::string &text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        // Without a further colon, the length computed from npos is far beyond the end, and substr
        // cuts it to the rest of the text.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) {
            return parts;
        }
        start = colon + 1;
    }
}

} // namespace

bool radioTraffic_parseSlice(const std::string &text, SimSlice *slice, std::string *error) {
    const std::vector<std::string> parts = splitColons(text);
    unsigned long number = 0;
    // The size is tested first, so parts[1] is read only when it exists. The mode has to be
    // non-empty but is not compared with a list of known modes.
    if (parts.size() < 2 || !parseUnsigned(parts[0], 63, &number) || parts[1].empty()) {
        *error = "want N:MODE[:tx][:client=H] with N 0..63";
        return false;
    }
    *slice = SimSlice{};
    slice->number = static_cast<unsigned>(number);
    slice->mode = parts[1];
    // The optional parts may come in either order, and a repeated client= overrides the earlier
    // one. The slice has been reset and partly filled by now, so after a false result the caller
    // must not use it.
    for (size_t i = 2; i < parts.size(); ++i) {
        unsigned long handle = 0;
        if (parts[i] == "tx") {
            slice->tx = true;
        } else if (parts[i].rfind("client=", 0) == 0 &&
                   parseUnsigned(parts[i].substr(7), 0xFFFFFFFFul, &handle) && handle != 0) {
            // parseUnsigned has limited the handle to 32 bits, so the cast loses nothing; handle 0
            // was refused above.
            slice->client = static_cast<uint32_t>(handle);
        } else {
            *error = "unknown part \"" + parts[i] + "\" (tx or client=H)";
            return false;
        }
    }
    return true;
}

bool radioTraffic_parseImpairment(const std::string &text, SimImpairment *impairment,
                                  std::string *error) {
    struct Kind {
        const char *word;
        UdpFault fault;
    };
    static const Kind KINDS[] = {{"swap", UdpFault::Swap},
                                 {"duplicate", UdpFault::Duplicate},
                                 {"late", UdpFault::Late},
                                 {"drop", UdpFault::Drop}};
    const std::vector<std::string> parts = splitColons(text);
    // The amount of 1 stays when the third part is absent.
    unsigned long every = 0, amount = 1;
    const Kind *kind = nullptr;
    for (const Kind &k : KINDS) {
        if (!parts.empty() && parts[0] == k.word) {
            kind = &k;
        }
    }
    // The tests run left to right, so parts[1] and parts[2] are read only once the size allows it.
    // "late:50:3" passes with every 50 and amount 3; "drop:1" fails because EVERY starts at 2.
    // *impairment is written only on success.
    if (!kind || parts.size() < 2 || parts.size() > 3 || !parseUnsigned(parts[1], 100000, &every) ||
        every < 2 ||
        (parts.size() == 3 && (!parseUnsigned(parts[2], 100, &amount) || amount == 0))) {
        *error = "want swap|duplicate|late|drop:EVERY[:AMOUNT], EVERY 2..100000, AMOUNT 1..100";
        return false;
    }
    *impairment =
        SimImpairment{kind->fault, static_cast<uint32_t>(every), static_cast<uint32_t>(amount)};
    return true;
}

std::string radioTraffic_fullStatus(const SimSlice &slice) {
    std::string line = textf("S%08X|slice %u", slice.client, slice.number);
    const std::string rf = frequency(slice);
    // The order of the table is the order on the wire. Only the five prefixes tested below have a
    // placeholder to fill; a new field with a placeholder needs its own branch, or the placeholder
    // goes out as plain text.
    for (const char *field : FULL_FIELDS) {
        const std::string f = field;
        std::string word;
        // rfind with position 0 matches at the start only, and the equals sign is part of the
        // prefix, so tx= does not catch tx_ant_list= and mode= does not catch mode_list=.
        if (f.rfind("RF_frequency=", 0) == 0) {
            word = textf(field, rf.c_str());
        } else if (f.rfind("index_letter=", 0) == 0) {
            // Slices 0 to 25 get A to Z, then the letters start over: slice 27 gives 27 % 26 = 1,
            // which is B.
            word = textf(field, 'A' + static_cast<int>(slice.number % 26));
        } else if (f.rfind("client_handle=", 0) == 0) {
            word = textf(field, slice.client);
        } else if (f.rfind("tx=", 0) == 0) {
            word = textf(field, slice.tx ? 1 : 0);
        } else if (f.rfind("mode=", 0) == 0) {
            word = textf(field, slice.mode.c_str());
        } else {
            word = f;
        }
        line += " " + word;
    }
    return line + "\n";
}

std::string radioTraffic_changeLine(const SimSlice &slice, unsigned sequence) {
    // Even numbers move the frequency, odd ones the audio level. For slice 0, sequence 2 sends
    // 145.500010 and sequence 3 sends level 43; both values stay in a small range however far the
    // sequence counts.
    if (sequence % 2 == 0) {
        return textf("S%08X|slice %u RF_frequency=%.6f\n", slice.client, slice.number,
                     145.5 + 0.025 * slice.number + 0.000005 * (sequence % 10));
    }
    return textf("S%08X|slice %u audio_level=%u\n", slice.client, slice.number, 40 + sequence % 20);
}

std::string radioTraffic_chatterLine(unsigned sequence) {
    const size_t kinds = sizeof CHATTER / sizeof CHATTER[0];
    const size_t handles = sizeof CHATTER_HANDLES / sizeof CHATTER_HANDLES[0];
    return textf("S%08X|%s\n", CHATTER_HANDLES[sequence % handles], CHATTER[sequence % kinds]);
}

unsigned radioTraffic_chatterInStep(unsigned perSecond, uint64_t step) {
    // Takes the difference of two rounded-down running totals, so fractions carry over to later
    // steps. At 25 per second, step 0 gives 2 - 0 = 2 lines and step 1 gives 5 - 2 = 3, and ten
    // steps in a row add up to 25. A rate below 10 gives steps without a line.
    const uint64_t before = step * perSecond / 10;
    const uint64_t after = (step + 1) * perSecond / 10;
    return static_cast<unsigned>(after - before);
}
