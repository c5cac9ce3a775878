// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Delivers the message thread's pending messages (timers, async calls,
// window events) for the given time, then returns. Call on the message thread.
void pumpMessagesFor(int milliseconds);
