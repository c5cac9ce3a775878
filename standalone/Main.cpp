// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/CustomStandaloneFilterApp.h"

START_JUCE_APPLICATION(CustomStandaloneFilterApp)
