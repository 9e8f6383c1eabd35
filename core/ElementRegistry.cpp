/*
 * Keeps one process-wide table from element class name to factory, plus the order in which names
 * first appeared, and creates elements from it. A name may be registered bare and get its factory
 * later; until then it counts as registered, but create returns nullptr for it.
 */
#include "ElementRegistry.h"

ElementRegistry& ElementRegistry::instance()
{
    // A function-local static: it is built once, on first use, even with concurrent callers.
    static ElementRegistry registry;
    return registry;
}

void ElementRegistry::registerClass(const QString& className, Factory factory)
{
    // Only a name's first registration enters the order, so a repeat never moves or duplicates it.
    if (!m_factories.contains(className))
        m_order << className;
    // An empty factory never replaces one already set; it only adds a new name.
    if (factory || !m_factories.contains(className))
        m_factories.insert(className, std::move(factory));
}

bool ElementRegistry::isRegistered(const QString& className) const
{
    return m_factories.contains(className);
}

QObject* ElementRegistry::create(const QString& className, QObject* owner) const
{
    auto it = m_factories.constFind(className);
    if (it == m_factories.constEnd() || !it.value())
        return nullptr;
    return it.value()(owner);
}

QStringList ElementRegistry::mainWindowClasses()
{
    return {
        QStringLiteral("TButton"), QStringLiteral("TLabel"), QStringLiteral("TStaticText"), QStringLiteral("TImage"),
        QStringLiteral("TShape"), QStringLiteral("TSpeedButton"), QStringLiteral("TJvClock"), QStringLiteral("TRxSwitch"),
        QStringLiteral("TTrackBarVs"), QStringLiteral("TImagePic"), QStringLiteral("TImageVS2"),
        QStringLiteral("TAbValueInd"), QStringLiteral("TAbBar"), QStringLiteral("TAbVBar"), QStringLiteral("TAbHBar"),
        QStringLiteral("TAbThermometer"), QStringLiteral("TAbTank"), QStringLiteral("TAbVMeter"),
        QStringLiteral("TAbHMeter"), QStringLiteral("TAb120Meter"), QStringLiteral("TAb180Meter"),
        QStringLiteral("TAb270Meter"), QStringLiteral("TAbMiniTrend"), QStringLiteral("TAbTrend"),
        QStringLiteral("TAbDial"), QStringLiteral("TAbGearDial"), QStringLiteral("TAbHSlider"),
        QStringLiteral("TAbVSlider"), QStringLiteral("TAbLED"), QStringLiteral("TAbColBitBtn"),
        QStringLiteral("TAbRockerSwitch"), QStringLiteral("TAbToggleSwitch"), QStringLiteral("TAlarmListBox"),
    };
}
