// The reply fuzzer's serial device: reads return these bytes in order (see the .cpp).
#pragma once

#include <cstddef>
#include <cstdint>

void byteSource_set(const uint8_t *data, size_t size);
