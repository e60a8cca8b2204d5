// Result codes of the D-STAR framing functions (header coding, slow data, sync, voice frames, the
// codec context and the receive chain). Each function's comment lists the codes it returns. The
// values are fixed: the service's error lines print them and callers compare against them.
#pragma once

enum DStarResult : int {
    DSTAR_OK = 0,
    DSTAR_ERR_ARGUMENT = -1, // an argument missing or unusable (a bit above 1), or a nested call
    DSTAR_ERR_RANGE = -2,    // a length, index or value out of range
    DSTAR_ERR_CONTENT = -3,  // bad content: a refused character, a block of another kind
    DSTAR_ERR_MISMATCH = -4, // a check failed: CRC mismatch, a block repeated with other content
    DSTAR_ERR_SPACE = -5,    // the output buffer is too small
    DSTAR_ERR_STATE = -6,    // refused in the current state (a transmission is followed, the
                             // decoder is stuck after a failure until the next generation)
};
