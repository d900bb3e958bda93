/*
 * Turns the screens Qt reports into a list of display drivers, the primary one first and without a
 * GUID, and finds entries by GUID. Enumerate makes each further entry from a screen's name and
 * size: the size decides its display modes, the name a GUID that can be computed again. DriverList
 * enumerates on first use, so that use must come after the QGuiApplication exists.
 */
#include "dx/TDirectXDrivers.h"

#include "app/Exception.h"

#include <QGuiApplication>
#include <QUuid>

#include <algorithm>
#include <map>
#include <utility>

namespace {

// The sizes the setup dialog offers; a driver lists those its screen can hold.
constexpr QSize StandardSizes[] = {{640, 480}, {800, 600}, {1024, 768}};
constexpr int BitCounts[] = {8, 16, 24, 32};

// Our own namespace for name-based driver GUIDs, so equal names give equal GUIDs in every run.
const QUuid DriverGuidNamespace{0x6d6f7276, 0x6174, 0x6866, 0x78, 0x2d, 0x64, 0x72, 0x69, 0x76, 0x65, 0x72};

// The number serves only when manufacturer, model and name are all empty, giving for example
// "Display 2".
QString ScreenDescription(const QScreen& screen, int number)
{
    QString product = (screen.manufacturer() + ' ' + screen.model()).trimmed();
    QString name = screen.name();
    if (product.isEmpty())
        return name.isEmpty() ? QString("Display %1").arg(number) : name;
    return name.isEmpty() ? product : QString("%1 (%2)").arg(product, name);
}

}  // namespace

TDirectXDriver::TDirectXDriver(std::optional<TGUID> guid, QString description, QString driverName,
                               QScreen* screen, std::vector<TDisplayMode> displayModes)
    : guid_(guid), description_(std::move(description)), driverName_(std::move(driverName)),
      screen_(screen), displayModes_(std::move(displayModes))
{
}

std::vector<TDisplayMode> ListedDisplayModes(QSize screenSize)
{
    std::vector<QSize> sizes;
    for (QSize size : StandardSizes)
        if (size.width() <= screenSize.width() && size.height() <= screenSize.height())
            sizes.push_back(size);
    // A 1366x768 screen holds all three standard sizes and adds its own, giving 16 modes; a
    // 1024x768 screen is not listed twice, and an empty size yields no modes.
    if (!screenSize.isEmpty() && std::find(sizes.begin(), sizes.end(), screenSize) == sizes.end())
        sizes.push_back(screenSize);
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) {
        return std::pair(a.width(), a.height()) < std::pair(b.width(), b.height());
    });

    std::vector<TDisplayMode> modes;
    for (QSize size : sizes)
        for (int bits : BitCounts)
            modes.push_back({size.width(), size.height(), bits});
    return modes;
}

TGUID ScreenDriverGuid(const QString& screenName, int occurrence)
{
    // The second screen named "DP-1" hashes "DP-1#1", so its GUID depends on its place among
    // screens of that name.
    QString key = occurrence == 0 ? screenName : QString("%1#%2").arg(screenName).arg(occurrence);
    QByteArray bytes = QUuid::createUuidV5(DriverGuidNamespace, key).toRfc4122();
    TGUID guid{};
    // The UUID supplies 16 bytes, so TGUID must not be longer.
    std::copy_n(bytes.constData(), guid.size(), guid.begin());
    return guid;
}

TDirectXDrivers TDirectXDrivers::Enumerate()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw Exception(Format("%s not loaded", "DDraw.dll"));

    TDirectXDrivers list;
    QScreen* primary = QGuiApplication::primaryScreen();
    // Added even without a primary screen, then with no modes, so the list is never empty.
    list.drivers_.emplace_back(std::nullopt, "Primary Display Driver", "display", primary,
                               primary ? ListedDisplayModes(primary->size()) : std::vector<TDisplayMode>{});

    std::map<QString, int> seen;  // screens may share a name; their GUIDs must not
    int number = 1;
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen == primary)
            continue;
        // The primary counts as 1, so the first further screen is 2.
        ++number;
        QString name = screen->name();
        // A new name starts at 0; the primary's name is not counted.
        int occurrence = seen[name]++;
        list.drivers_.emplace_back(ScreenDriverGuid(name, occurrence), ScreenDescription(*screen, number),
                                   name.isEmpty() ? QString("display%1").arg(number) : name, screen,
                                   ListedDisplayModes(screen->size()));
    }
    return list;
}

const TDirectXDriver* TDirectXDrivers::Find(const std::optional<TGUID>& guid) const
{
    // Two empty optionals compare equal, so an empty guid finds the primary entry.
    for (const TDirectXDriver& driver : drivers_)
        if (driver.GUID() == guid)
            return &driver;
    return nullptr;
}

const TDirectXDrivers& DriverList()
{
    // A failed enumeration throws out of the initialiser, so the next use tries again.
    static const TDirectXDrivers list = TDirectXDrivers::Enumerate();
    return list;
}
