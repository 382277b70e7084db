#pragma once

#include <QProxyStyle>

// The application's style: the one chosen for it (made after the
// application), except for the icons of the menu bar's and tool bars'
// overflow buttons. Qt's styles load those from image files, and reading the first image file makes
// Qt open every image-format plugin it has (a dozen libraries) to find the reader; every window
// with a menu bar asks for them when it is made, so the first window would wait for all of that.
// They are drawn here instead.
class AppStyle : public QProxyStyle {
    Q_OBJECT

public:
    AppStyle();

    QIcon standardIcon(StandardPixmap icon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
};
