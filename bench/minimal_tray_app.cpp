// The smallest Qt Widgets tray program: one icon, no menu. The memory and CPU baseline the tray
// benchmark sets Quorel beside.

#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QApplication>
#include <QtWidgets/QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::red);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setToolTip("minimal tray program");
    icon.show();
    return application.exec();
}
