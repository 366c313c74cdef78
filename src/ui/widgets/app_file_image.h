#pragma once
// The picture tile of a product, ingredient, recipe or order line: the image
// file on a main till, the main till's image route on a terminal, and the
// first letter of the name when there is no picture. Remote pictures are
// downloaded once per address (with a time-out), decoded off the screen's
// thread and kept in a process-wide cache.

#include "core/config/app_colors.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

class AppFileImage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString path;                  // local image file; empty when none
        QString name;                  // its first letter is the placeholder
        std::optional<double> size;    // width and height; else the parent's
        std::optional<QColor> color;   // tile background; page background when not given
        double radius = 8;
        std::optional<QString> remoteKey; // image name on the main till (terminal only)
        bool terminalMode = false;     // the till works against a main till
    };

    AppFileImage(Options options, const AppColors& colors, QWidget* parent = nullptr);

    // The letter shown without a picture: the first character of the name
    // with blanks removed, "?" when nothing is left.
    static QString placeholderOf(const QString& name);
    QString placeholder() const { return placeholderOf(_options.name); }
    bool showsImage() const { return !_image.isNull(); }
    bool isRemote() const { return _remote; }

    // Gives the address of a picture on the main till (the image route), or
    // nothing; set by the settings layer for terminals.
    using RemoteAddress = std::function<QCoro::Task<std::optional<QString>>(QString name)>;
    static void setRemoteAddressSource(RemoteAddress source);
    // Time-out of a remote picture's download (15 s by default).
    static void setRemoteTimeout(int ms);
    // Forgets the remote pictures kept so far.
    static void clearRemoteCache();

    // Whether a local file exists, looked up once per path for the process.
    static bool fileExists(const QString& path);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<> loadRemote();
    void showRemote(const QImage& image);

    Options _options;
    AppColors _colors;
    QImage _image;
    bool _fileFound = false;
    bool _remote = false;
};
