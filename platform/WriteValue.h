#pragma once
#include <QString>
#include <optional>

// The one rule for a value text that goes to a device, whichever path writes
// it (the Modbus window's variables, scripts, the old-path lines): a number
// ("." as decimal separator, finite) is written as it is, "True" as 1 and
// "False" as 0. Any other text ("??" and "???" of a lost link, "", "abc",
// "1,5") is no value: nothing may go on the wire for it.
namespace kvx {

std::optional<double> deviceWriteValue(const QString& text);

// The message that tells why `text` was not written to `target` (a device and
// register, or a variable name).
QString deviceWriteRefusal(const QString& target, const QString& text);

} // namespace kvx
