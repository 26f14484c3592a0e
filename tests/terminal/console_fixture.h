/* Test stand-ins for the terminal's surroundings: a local console fed by the test, the
 * console output captured, and a caller on a socket pair. */
#pragma once

#include <string>
#include <string_view>

/* Keys "typed" at the local console (the test program's standard input is a pipe). */
void Console_Type(std::string_view keys);

/* Captures what the terminal writes to the console (standard output). */
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    std::string take(); /* ends the capture: everything written since it began */

private:
    bool active_;
};

/* A caller on the port: the terminal in remote mode on one end of a socket pair. */
class Caller {
public:
    Caller();
    ~Caller();
    void type(std::string_view bytes);
    std::string read(int quietMs = 50); /* sends what was collected; what arrived once quiet */
    void hangup();
    int fd() const { return peer_; }

private:
    int line_ = -1, peer_ = -1;
};

/* Puts the terminal settings back to their start values, local mode, no hooks, system clock. */
void Terminal_Reset();
