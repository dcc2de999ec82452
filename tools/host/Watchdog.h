#pragma once
// Watchdog: ends the run when a call into the plug-in does not return. Every
// call the host makes is marked with a PluginCall on the calling thread; a
// thread of the watchdog's own looks every 50 ms and, once one call has
// lasted the limit, prints one line and ends the process with exit code 2
// (the call cannot be taken back, so nothing is unloaded or saved).
//
// Marking a call never allocates, locks or does I/O: the audio thread marks
// its process calls. The host's two threads (the main thread and the audio
// thread) are watched; a call nested inside another is part of the outer one.

namespace mpchost {

// Starts watching with a limit in seconds (> 0); later calls do nothing. The
// thread is stopped and joined at exit.
void startWatchdog(double seconds);

class PluginCall {
public:
    // what: a static text naming the call; opcode: the dispatcher's, or -1.
    explicit PluginCall(const char* what, int opcode = -1) noexcept;
    ~PluginCall();
    PluginCall(const PluginCall&) = delete;
    PluginCall& operator=(const PluginCall&) = delete;

private:
    bool outermost_;
};

} // namespace mpchost
