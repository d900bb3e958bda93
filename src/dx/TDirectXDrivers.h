// The display drivers of the run: the primary display driver, then one driver per further screen.
// Enumerated once, on first use, and kept unchanged until the program ends.
#pragma once

#include "dx/TDXDraw.h"

#include <QMetaType>
#include <QPointer>
#include <QScreen>
#include <QSize>
#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

class TDirectXDriver {
public:
    TDirectXDriver(std::optional<TGUID> guid, QString description, QString driverName, QScreen* screen,
                   std::vector<TDisplayMode> displayModes);

    // Absent for the primary display driver; otherwise the entry's own copy.
    const std::optional<TGUID>& GUID() const { return guid_; }
    const QString& Description() const { return description_; }
    const QString& DriverName() const { return driverName_; }
    // The screen the driver shows on; null once that screen has gone.
    QScreen* Screen() const { return screen_; }
    // The modes a full-screen display can be switched to on this driver, smallest first.
    const std::vector<TDisplayMode>& DisplayModes() const { return displayModes_; }

private:
    std::optional<TGUID> guid_;
    QString description_;
    QString driverName_;
    QPointer<QScreen> screen_;
    std::vector<TDisplayMode> displayModes_;
};

class TDirectXDrivers {
public:
    // A fresh list of the screens Qt reports now. Throws Exception "DDraw.dll not loaded"
    // when there is no GUI application, hence no display to enumerate.
    static TDirectXDrivers Enumerate();

    std::size_t Count() const { return drivers_.size(); }
    const TDirectXDriver& operator[](std::size_t i) const { return drivers_.at(i); }
    auto begin() const { return drivers_.cbegin(); }
    auto end() const { return drivers_.cend(); }

    // The entry a display component's DriverGuid names (empty = the primary display driver);
    // null when no entry has that GUID.
    const TDirectXDriver* Find(const std::optional<TGUID>& guid) const;

private:
    std::vector<TDirectXDriver> drivers_;
};

// The run's driver list, enumerated on its first use.
const TDirectXDrivers& DriverList();

// The modes a driver lists for a screen of this size: the standard sizes that fit on it plus the
// screen's own size, each at 8, 16, 24 and 32 bits.
std::vector<TDisplayMode> ListedDisplayModes(QSize screenSize);

// A further screen's driver GUID, derived from its name; occurrence tells apart screens that
// report the same name (0 for the first).
TGUID ScreenDriverGuid(const QString& screenName, int occurrence = 0);

Q_DECLARE_METATYPE(const TDirectXDriver*)
