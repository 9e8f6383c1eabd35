#pragma once

class TMain;

namespace korvex {

// Value recording of the scheme windows: the commands "Запись процесса" and
// "Запись процесса в excel" (edit mode), the steps of the recording timers
// on the active window, and the workbooks saved when run mode ends.
void installRecording(TMain* main);

} // namespace korvex
