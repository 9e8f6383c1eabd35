/*
 * Implements the two-state picture. Each value of the state variable is sorted into on, off or no
 * state. For on and off, the matching stored picture is copied into the element's own picture, the
 * on/off flag is set and the change is journalled. The no-state image is shared by every instance:
 * a custom image set through setNoStatePicture takes precedence, and otherwise a built-in grey
 * question mark is drawn once, on first need. shownPicture falls back on the stored state pictures
 * while the element's own picture is still empty.
 */
#include "TimageVS.h"

#include <EventJournal.h>
#include <ValueRules.h>

#include <QPainter>

namespace {

// A function-local static, so the shared image exists on first use. It stays null until an image
// is set, and null means the built-in picture is used.
QImage& customNoState()
{
    static QImage img;
    return img;
}

// Grey, framed, with a question mark: neither on nor off.
QImage builtInNoState()
{
    QImage img(32, 32, QImage::Format_RGB32);
    img.fill(QColor(192, 192, 192));
    QPainter p(&img);
    p.setPen(QColor(128, 128, 128));
    p.drawRect(0, 0, 31, 31);
    QFont f = p.font();
    f.setPixelSize(22);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(64, 64, 64));
    p.drawText(QRect(8, 4, 16, 24), Qt::AlignCenter, QStringLiteral("?"));
    return img;
}

} // namespace

TimageVS::TimageVS(QObject* owner)
    : TImage(owner), m_stringOn(QStringLiteral("Включен")), m_stringOff(QStringLiteral("Отключен")),
      m_picOn(new TPicture(this)), m_picOff(new TPicture(this))
{
    // Either may be the one drawn (see shownPicture).
    connect(m_picOn, &TPicture::changed, this, qOverload<>(&QWidget::update));
    connect(m_picOff, &TPicture::changed, this, qOverload<>(&QWidget::update));
}

void TimageVS::setNoStatePicture(const QImage& image)
{
    // This affects every instance at once. Passing a null image restores the built-in picture,
    // because noStatePicture checks isNull.
    customNoState() = image;
}

QImage TimageVS::noStatePicture()
{
    if (!customNoState().isNull())
        return customNoState();
    // Drawn only on the first call that finds no custom image, then reused.
    static const QImage builtIn = builtInNoState();
    return builtIn;
}

const TPicture& TimageVS::shownPicture() const
{
    if (!Picture()->isEmpty())
        return *Picture();
    // OnOff 1 picks PicOn and any other value picks PicOFF. If the chosen picture is empty the
    // other one is drawn; if both are empty, the empty state picture is returned.
    const TPicture* state = m_onOff == 1 ? m_picOn : m_picOff;
    const TPicture* other = m_onOff == 1 ? m_picOff : m_picOn;
    return state->isEmpty() ? *other : *state;
}

void TimageVS::applyVariableValue(const QString&, const QString& value)
{
    // Set before the switch, so an on or off value clears it and any other value sets it.
    m_stateUnknown = elements::pictureStateOf(value) == elements::PictureState::NoState;
    switch (elements::pictureStateOf(value)) {
    case elements::PictureState::On:
        Picture()->assign(*m_picOn);
        SetOnOff(1);
        if (!m_regName.isEmpty())
            eventJournal().WriteJournalMessage(m_regName, elements::pictureJournalText(Hint(), m_namePerem, m_stringOn),
                                               QStringLiteral("1"));
        break;
    case elements::PictureState::Off:
        Picture()->assign(*m_picOff);
        SetOnOff(0);
        if (!m_regName.isEmpty())
            eventJournal().WriteJournalMessage(m_regName,
                                               elements::pictureJournalText(Hint(), m_namePerem, m_stringOff),
                                               QStringLiteral("0"));
        break;
    case elements::PictureState::NoState:
        // OnOff is left unchanged and nothing is journalled, so the last known state survives a
        // bad reading.
        Picture()->setImage(noStatePicture());
        break;
    }
}
