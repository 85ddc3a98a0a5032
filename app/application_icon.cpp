#include "app/application_icon.h"

// The icons sit in a static library, whose resources the linker keeps only when named; the
// macro declares the resource's loader, which lives in the global namespace.
static void LoadIconResources()
{
    Q_INIT_RESOURCE(application_icon);
}

namespace vitralis {

QIcon ApplicationIcon()
{
    LoadIconResources();
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QString(":/icons/%1-%2.png").arg(kApplicationId).arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace vitralis
