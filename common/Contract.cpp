// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/Contract.h"

#include <cstdio>
#include <cstdlib>

namespace vocalith
{
void contractBroken(const char* condition, const char* file, int line) noexcept
{
    std::fprintf(stderr, "%s:%d: contract broken: %s\n", file, line, condition);
    std::abort();
}
} // namespace vocalith
