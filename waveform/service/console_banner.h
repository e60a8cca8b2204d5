// The console banner: notice, contact block, the WAVEFORM box, build date and address lines.
// Any thread (the console thread and the "b"/"banner" command); all output through logPrintf.
#pragma once

void console_printBanner();
