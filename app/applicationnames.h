#pragma once

// Names the organisation and the application, and gives the program's version. The names also
// locate the persisted settings, so they are set before the first settings object (and with it
// the main window) exists.
void setApplicationNames();
