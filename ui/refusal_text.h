// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QString>

#include "tressel/result.h"

// A refusal in the window's words, translated, from its code and fields; in
// English the core's own message. An error with no code is its message.
QString refusalText(const tressel::Error& error);
