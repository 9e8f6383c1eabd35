/*
 * Maps a value text to the number a device write sends, or to no value, and words the message for
 * a refused text.
 */
#include "WriteValue.h"

#include "Formats.h"

#include <cmath>

namespace kvx {

std::optional<double> deviceWriteValue(const QString& text)
{
    const QString t = text.trimmed();
    if (t == QLatin1String("True"))
        return 1.0;
    if (t == QLatin1String("False"))
        return 0.0;
    double v = 0;
    // A parsed infinity or NaN is refused as well.
    if (TryStrToFloat(t, v) && std::isfinite(v))
        return v;
    return std::nullopt;
}

QString deviceWriteRefusal(const QString& target, const QString& text)
{
    return QStringLiteral("Запись в %1 — не выполнена: значение \"%2\" не число").arg(target, text);
}

} // namespace kvx
