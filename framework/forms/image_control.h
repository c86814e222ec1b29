// The image control: draws a picture by the Center and Stretch rules and
// prepares a slow one (a JPEG decode) outside the paint, row by row.
#pragma once

#include "graphics.h"
#include "platform.h"

#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QWidget>

#include <memory>
#include <string>

class TImage : public QWidget, public TObject {
public:
    explicit TImage(QWidget* parent);
    ~TImage() override;

    TPicture& Picture() { return *FPicture; }
    bool Center = false;
    bool IncrementalDisplay = false;
    bool ShowHint = false;
    bool ParentShowHint = true;
    void SetStretch(bool value);
    bool Stretch() const { return FStretch; }
    bool AutoSize = false;

    TProgressEvent OnProgress;

    // Where the graphic is drawn inside the control by the Center and
    // Stretch rules.
    TRect DestRect();
    // The picture's own size, a JPEG's also while it is decoded smaller;
    // 0 x 0 without a picture.
    TSize PictureSize();
    // A graphic whose preparation was done elsewhere (a decode made ahead)
    // takes its result now, so that the first paint shows the picture rather
    // than the background alone.
    void TakeReadyPreparation();
    // The part of the control a paint now fills with the picture's pixels:
    // none while a graphic being prepared has no rows ready.
    QRect ShownPicture();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The part of the control on the desktop, where positions are known;
    // elsewhere all of it.
    QRect OnScreen() const;
    // Paints what of FUnpainted the desktop now shows.
    void PaintUncovered();
    // Follows the size of the desktop the control is on.
    void WatchScreen();
    void PictureChanged();
    void PictureProgress(TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow, const TRect& r,
                         const std::string& msg);
    void SchedulePreparation();
    void Prepare(const std::weak_ptr<TGraphic>& graphic);
    void RunPreparation(const std::shared_ptr<TGraphic>& graphic, bool allRowsReady = false);

    std::unique_ptr<TPicture> FPicture;
    bool FStretch = false;
    bool FPreparationScheduled = false;
    bool FPainting = false;
    // The graphic this control is preparing, and the part of it its progress
    // reports have called done; the rest is not drawn until it ends.
    TGraphic* FPreparing = nullptr;
    TRect FReadyRows;
    // Parts of the control left unpainted in the window's buffer because
    // they were off the desktop; painted once a move brings them on.
    QRegion FUnpainted;
    QPointer<QScreen> FWatchedScreen;
    QMetaObject::Connection FScreenWatch;
    // The picture a screen reader was last told of.
    TGraphic* FToldGraphic = nullptr;
    TSize FToldSize;
};
