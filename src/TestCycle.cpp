// The input/output test: the tick, its switch, the conversion and display of
// the readings, and the output controls.
#include "Main.h"

TLastReadings LastReadings{};

void TKestrelontest::ButtonWorkClick(QObject *) {}
void TKestrelontest::ProgramClick(QObject *) {}
void TKestrelontest::WorkBoxClick(QObject *) {}
void TKestrelontest::ShowAnalogReadings() {}
long double TKestrelontest::SupplyVoltsFromRaw(long double) { return 0; }
QString TKestrelontest::FormatVolts(long double, QChar) { return {}; }
QString TKestrelontest::FormatVolts(long double) const { return {}; }
void TKestrelontest::OutButtonClick() {}
void TKestrelontest::OutButton2Click() {}
void TKestrelontest::OutBoxClick(QObject *) {}
void TKestrelontest::OutBox2Click(QObject *) {}
void TKestrelontest::OutShapeMouseDown(QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TKestrelontest::OutShape2MouseDown(QObject *, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TKestrelontest::OutShape2ContextPopup(QObject *, QPoint, bool *) {}
void TKestrelontest::FormKeyDown(QObject *, int &, Qt::KeyboardModifiers) {}
