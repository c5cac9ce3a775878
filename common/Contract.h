// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// VOCALITH_ASSERT(condition) checks a contract that a header states. It is
// active in Debug and sanitizer builds (VOCALITH_CHECK_CONTRACTS), where a
// broken contract names itself on stderr and aborts; release builds compile
// it away, condition unevaluated, so the audio path pays nothing.
#if VOCALITH_CHECK_CONTRACTS
#define VOCALITH_ASSERT(condition)                                                                           \
    ((condition) ? static_cast<void>(0) : ::vocalith::contractBroken(#condition, __FILE__, __LINE__))
#else
#define VOCALITH_ASSERT(condition) static_cast<void>(sizeof(!(condition)))
#endif

namespace vocalith
{
[[noreturn]] void contractBroken(const char* condition, const char* file, int line) noexcept;
} // namespace vocalith
