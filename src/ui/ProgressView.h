#pragma once

#include <QBasicTimer>
#include <QWidget>

// The restoring screen: a circular activity indicator in the theme's text
// colour, centred on the theme's background. Animates only while visible.
class ProgressView : public QWidget {
    Q_OBJECT

public:
    explicit ProgressView(QWidget *parent = nullptr);

    static constexpr int kIndicatorSize = 32;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_timer;
    int m_step = 0;
};
