// Cuts the program's icon out of the logo: the red emblem at the logo's left, scaled to 64 x 64
// pixels with transparent rounded corners, written as PNG for desktops. Run by the build:
//     makeicon <logo.bmp> <icon.png>

#include <QImage>
#include <QPainter>

int main(int argc, char **argv)
{
    if (argc != 3)
        return 2;
    const QImage logo(QString::fromLocal8Bit(argv[1]));
    if (logo.isNull())
        return 1;

    // Where resources/tools/makelogo.cpp draws the emblem, and its corner radius.
    const QRect emblem(4, 5, 56, 56);
    const qreal radius = 10;
    const int size = 64;
    const qreal scale = qreal(size) / emblem.width();

    QImage icon(size, size, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(logo.copy(emblem).scaled(size, size, Qt::IgnoreAspectRatio,
                                              Qt::SmoothTransformation));
    painter.drawRoundedRect(QRectF(0, 0, size, size), radius * scale, radius * scale);
    painter.end();

    return icon.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
