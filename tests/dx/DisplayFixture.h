// A window holding a display component with the demo's stored options, recording its events
// and error boxes. Each test says which 3-D devices the display may try.
#pragma once

#include "app/TApplication.h"
#include "dx/TDXDraw.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>
#include <vector>

inline const TDXDrawOptions kStored{doAllowReboot, doCenter, doFlip, do3D, doHardware, doRetainedMode,
                                    doSelectDriver, doZBuffer, doRGB, doMono, doDither};

class DisplayFixture : public ::testing::Test {
protected:
    std::unique_ptr<QWidget> form;
    // Owned by form through Qt's parenting; it dangles once form is reset.
    TDXDraw* draw = nullptr;
    std::vector<std::string> events;
    std::vector<QString> boxes;

    // Builds the display without showing it; ShowAndSettle does that. The device callback is
    // static, so it is set before the display exists and cleared in TearDown.
    void MakeDisplay(std::function<GlesDeviceOptions()> devices)
    {
        events.clear();
        boxes.clear();
        Application().MessageBoxHook = [this](const QString&, const QString& text, TMsgIcon) { boxes.push_back(text); };
        TDXDraw::HardwareOptions = std::move(devices);
        form = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(form.get());
        layout->setContentsMargins(0, 0, 0, 0);
        draw = new TDXDraw(form.get());
        layout->addWidget(draw);
        form->resize(160, 120);
        draw->SetOptions(kStored);
    }
    // The form goes while the box hook is still set, so an error raised during its destruction is
    // recorded, not shown. The hook holds this fixture's address and must not outlive it.
    void TearDown() override
    {
        TDXDraw::FailStep = nullptr;
        form.reset();
        TDXDraw::HardwareOptions = nullptr;
        TDXDraw::DriverLookup = nullptr;
        Application().MessageBoxHook = nullptr;
    }
    void ShowAndSettle()
    {
        form->show();
        // Handling one event may post others, hence several passes instead of one.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
};
