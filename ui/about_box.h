// SPDX-License-Identifier: Apache-2.0
#pragma once

class QWidget;

// Shows the program's credit box and returns when the user has closed it: a modal message
// box titled "Tressel" with one OK button and two lines of text, the credit line and the
// contact address. It changes nothing in parent or anywhere else; every call shows the same
// box. parent may be null.
void showAboutBox(QWidget* parent);
