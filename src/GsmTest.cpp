// The GSM steps: the transcript, the lamps and the eleven checks of the modem.
#include "Main.h"

void TKestrelontest::LogGsm(const char *, ...) {}
bool TKestrelontest::SendModemLine(const QByteArray &) { return false; }
void TKestrelontest::Button1Click(QObject *) {}
void TKestrelontest::Button2Click(QObject *) {}
void TKestrelontest::Button3Click(QObject *) {}
void TKestrelontest::Button4Click(QObject *) {}
void TKestrelontest::Button5Click(QObject *) {}
void TKestrelontest::Button6Click(QObject *) {}
void TKestrelontest::Button7Click(QObject *) {}
void TKestrelontest::Button8Click(QObject *) {}
void TKestrelontest::Button9Click(QObject *) {}
void TKestrelontest::Button10Click(QObject *) {}
void TKestrelontest::Button11Click(QObject *) {}
void TKestrelontest::Button13Click(QObject *) {}
