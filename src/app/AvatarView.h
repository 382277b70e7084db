#pragma once

#include <QUrl>
#include <QWidget>

class RemoteImage;

// The coloured disc with a name's initial, shown for people without a
// picture and while a picture loads.
class AvatarFallback : public QWidget {
    Q_OBJECT

public:
    explicit AvatarFallback(QWidget *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);

    // The first grapheme of the name, upper-cased; "?" for an empty name.
    static QString initial(const QString &name);
    // Pixel size of the initial for a given diameter: 42 %, at least 10.
    static qreal fontSize(int diameter);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
};

// A round avatar: the picture at `url` scaled to fill and clipped to a circle,
// the fallback disc while there is no picture.
class AvatarView : public QWidget {
    Q_OBJECT

public:
    AvatarView(const QUrl &url, const QString &name, int size, QWidget *parent = nullptr);
    explicit AvatarView(QWidget *parent = nullptr);

    void setUrl(const QUrl &url);
    void setName(const QString &name);
    void setDiameter(int size);

    QUrl url() const;
    QString name() const;
    int diameter() const { return m_size; }
    // True once the picture is shown instead of the fallback.
    bool showsPicture() const;
    RemoteImage *remoteImage() const { return m_image; }

    QSize sizeHint() const override { return {m_size, m_size}; }

private:
    RemoteImage *m_image;
    AvatarFallback *m_fallback;
    int m_size = 0;
};
