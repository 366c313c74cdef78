#pragma once
// Puts a picked product or ingredient picture into the program's own image
// folder ("images" in the application-support folder), compressed: WebP at
// quality 30 where the image plugin for WebP is present, else JPEG.
//
// The copy is named by the picture's base name plus a hash of its content,
// with the original extension ("pizza.png" -> "pizza-1a2b3c4d5e6f7a8b.png"):
// two different pictures never overwrite each other, and copying the same
// picture again yields the same file. Decoding and encoding run in a
// background worker.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

class ImageService {
public:
    struct Config {
        int quality = 30;
        QByteArray format = "webp";
        QByteArray fallbackFormat = "jpeg";
    };
    static const Config config;

    // The full path of the compressed copy. Throws std::runtime_error when
    // the file cannot be read or decoded or the copy cannot be written.
    static QCoro::Task<QString> copyImageToAppFolder(QString path);

    // The folder the copies go to; "images" in the application-support
    // folder unless set (tests).
    static QString imagesFolder();
    static void setImagesFolder(const QString& folder);
    // True when `path` names a regular file inside the images folder (by
    // its canonical path): a copy made earlier, which needs no new copy.
    static bool isInImagesFolder(const QString& path);
    // The format written: WebP when this Qt can write it, else JPEG.
    static QByteArray outputFormat();
};
