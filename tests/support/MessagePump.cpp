// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/MessagePump.h"

#include <juce_events/juce_events.h>

// MessageManager::runDispatchLoopUntil() exists only where modal loops are
// permitted, which the library we ship does not allow; its loop body is this
// function of JUCE's Linux message queue.
namespace juce
{
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

void pumpMessagesFor(int milliseconds)
{
    jassert(juce::MessageManager::getInstance()->isThisTheMessageThread());
    const auto end = juce::Time::currentTimeMillis() + milliseconds;
    do
    {
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    } while (juce::Time::currentTimeMillis() < end);
}
