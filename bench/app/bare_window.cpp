// The yardstick of bench/app/startup.sh: a bare Qt Widgets window with three
// fields, started and measured the same way as the program.
#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Corvalen"));
    auto *column = new QVBoxLayout(&window);
    for (const char *placeholder : {"Server", "Email", "Password"}) {
        auto *field = new QLineEdit;
        field->setPlaceholderText(QString::fromLatin1(placeholder));
        column->addWidget(field);
    }
    window.resize(1200, 820);
    window.show();
    return app.exec();
}
