#pragma once
#include <QObject>
#include <QString>

namespace elements {

// Fills the element registry with the factories of the element classes of
// this library (idempotent). Element classes of other libraries register
// theirs the same way: ElementRegistry::instance().registerClass(name, factory).
void registerElementClasses();

// True for a control that a scheme stores among its placed controls: an
// object of a registered class with published properties.
bool isElementControl(const QObject* o);

} // namespace elements
