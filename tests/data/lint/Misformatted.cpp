// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
//
// Fixture of tests/tools/lint-checks.sh: not laid out as .clang-format wants.
int  misformatted( int a ){ if(a) return a; return -a; }
