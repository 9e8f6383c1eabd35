/*
 * Registers every element class of this library with the element registry under the class name its
 * meta-object reports. It then uses that same registration, plus the presence of a streamed
 * property, to tell a placed scheme control apart from other objects.
 */
#include "ElementClasses.h"
#include "charts/ChartElements.h"
#include "CylinderBar.h"
#include "DataControls.h"
#include "OrImage.h"
#include "PTrackBar.h"
#include "RxSwitch.h"
#include "StdControls.h"
#include "instruments/BarIndicators.h"
#include "instruments/Meters.h"
#include "instruments/Tank.h"
#include "instruments/Thermometer.h"
#include "instruments/ValueIndicator.h"
#include "instruments/AbMiniTrend.h"
#include "instruments/AbTrend.h"
#include "instruments/ColourButton.h"
#include "instruments/Dials.h"
#include "instruments/LedIndicator.h"
#include "instruments/RockerSwitches.h"
#include "instruments/Sliders.h"

#include <ElementRegistry.h>

namespace elements {

namespace {
// The key is the Q_OBJECT class name, so a scheme's stored class name must match it exactly; each
// factory builds a T owned by the given object and hands it back as a QObject.
template <typename T>
void add()
{
    ElementRegistry::instance().registerClass(QString::fromLatin1(T::staticMetaObject.className()),
                                              [](QObject* owner) -> QObject* { return new T(owner); });
}
} // namespace

void registerElementClasses()
{
    add<TButton>();
    add<TBitBtn>();
    add<TRxClock>();
    add<TLabel>();
    add<TStaticText>();
    add<TImage>();
    add<TShape>();
    add<TSpeedButton>();
    add<TTrackBarVs>();
    add<TProgressBarVs>();
    add<TimageVS>();
    add<TImageVS2>();
    add<TImagePic>();
    add<TStaticTextVs>();
    add<TAlarmListBox>();
    add<TProgressCyl>();
    add<TPTrackBarVs>();
    add<TRxSwitch>();
    add<TOrImage>();
    add<TAbValueInd>();
    add<TAbBar>();
    add<TAbVBar>();
    add<TAbHBar>();
    add<TAbThermometer>();
    add<TAbTank>();
    add<TAbVMeter>();
    add<TAbHMeter>();
    add<TAb120Meter>();
    add<TAb180Meter>();
    add<TAb270Meter>();
    add<TAbMiniTrend>();
    add<TAbTrend>();
    add<TAbDial>();
    add<TAbGearDial>();
    add<TAbHSlider>();
    add<TAbVSlider>();
    add<TAbLED>();
    add<TAbColBitBtn>();
    add<TAbRockerSwitch>();
    add<TAbToggleSwitch>();
    add<TStringGrid>();
    add<TListBox>();
    add<TDateTimePicker>();
    add<TChart>();
    add<TChartTimer>();
}

// A null object fails at once; a registered class counts only if firstStreamedProperty finds a
// published property to stream, a negative index meaning none.
bool isElementControl(const QObject* o)
{
    return o && ElementRegistry::instance().isRegistered(QString::fromLatin1(o->metaObject()->className()))
        && firstStreamedProperty(o->metaObject()) >= 0;
}

} // namespace elements
