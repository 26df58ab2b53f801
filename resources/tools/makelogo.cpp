// Draws the maker's logo shown in the main window: 169 x 66 pixels, written as a 24-bit BMP.
// Build the target "makelogo" and run it with the output path; the result is committed as
// resources/mirta_logo_small.bmp.

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        qWarning("usage: makelogo <output.bmp>");
        return 2;
    }

    QImage image(169, 66, QImage::Format_RGB888);
    image.fill(Qt::white);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // A red emblem: a rounded square with a white stylised register slot.
    QLinearGradient red(0, 4, 0, 62);
    red.setColorAt(0, QColor(0xd9, 0x2b, 0x2b));
    red.setColorAt(1, QColor(0x9e, 0x12, 0x12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(red);
    painter.drawRoundedRect(QRectF(4, 5, 56, 56), 10, 10);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(14, 16, 36, 8), 3, 3);
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            painter.drawEllipse(QRectF(15 + col * 13, 31 + row * 12, 8, 8));

    QFont name(QStringLiteral("DejaVu Sans"));
    name.setBold(true);
    name.setPixelSize(25);
    painter.setFont(name);
    painter.setPen(QColor(0x22, 0x22, 0x22));
    painter.drawText(QRectF(66, 6, 102, 32), Qt::AlignLeft | Qt::AlignVCenter,
                     QString::fromUtf8("МИРТА"));

    QFont product(QStringLiteral("DejaVu Sans"));
    product.setPixelSize(13);
    painter.setFont(product);
    painter.setPen(QColor(0x9e, 0x12, 0x12));
    painter.drawText(QRectF(67, 38, 102, 20), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Kovrel-5"));
    painter.end();

    return image.save(QString::fromLocal8Bit(argv[1]), "BMP") ? 0 : 1;
}
