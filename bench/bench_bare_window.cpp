// The yardstick for start-up: a bare Qt window of the tool's size, from
// main() to its first paint, then exit. Time it as a whole process beside
// `bench_startup --first-paint`.
#include <QApplication>
#include <QTimer>
#include <QWidget>

namespace {
class Bare : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override { QTimer::singleShot(0, qApp, &QCoreApplication::quit); }
};
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Bare window;
    window.setWindowTitle(QStringLiteral("Тест Kestrelon 1.0"));
    window.setFixedSize(789, 453);
    window.show();
    QTimer::singleShot(10000, &app, &QCoreApplication::quit);
    return app.exec();
}
