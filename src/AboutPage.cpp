// The about page: the maker's links.
#include "Main.h"

void TKestrelontest::Image5Click(QObject *) {}
void TKestrelontest::Label90Click(QObject *) {}
void TKestrelontest::Label90MouseEnter(QObject *) {}
void TKestrelontest::Label90MouseLeave(QObject *) {}
