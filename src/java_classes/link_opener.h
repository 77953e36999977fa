#pragma once
// Opening links from the game in the desktop's browser.

#include <string>

// Hands the address, as received, to the desktop's opener (ShellExecuteW: an argument vector, no
// shell, the child reaped). Nothing happens when it does not convert to wide text.
void OpenLinkWithDesktop(const std::string& address);
