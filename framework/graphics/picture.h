// Pictures: a graphic chosen by its file's extension from a registry.
#pragma once

#include "bitmap.h"
#include "graphic.h"

#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

using TGraphicFactory = std::function<std::shared_ptr<TGraphic>()>;
struct TGraphicClass {
    std::type_index Type;
    TGraphicFactory Create;
};
template <class T> TGraphicClass GraphicClassOf()
{
    return {std::type_index(typeid(T)), [] { return std::shared_ptr<TGraphic>(std::make_shared<T>()); }};
}

struct TFileFormat {
    std::string Extension;  // lower case, no dot
    std::string Description;
    TGraphicClass Class;
};

class TFileStream;

// One progress notification as a graphic sent it.
struct TProgressReport {
    TProgressStage Stage = psStarting;
    uint8_t PercentDone = 0;
    bool RedrawNow = false;
    TRect R;
    std::string Msg;
};

// A graphic read from a file before it was asked for, and what it reported
// on the way, to be reported again as the load's own.
struct TPreparedGraphic {
    std::shared_ptr<TGraphic> Graphic;
    std::vector<TProgressReport> Reports;
};

// Asked with the file the load has just opened and the class its extension
// names; gives a graphic read ahead from that same file, or none.
using TPreparedGraphicSource =
    std::function<TPreparedGraphic(const std::string& fileName, const TFileStream& opened, std::type_index type)>;

class TPicture : public TObject {
public:
    TPicture() = default;
    ~TPicture() override;
    TPicture(const TPicture&) = delete;
    TPicture& operator=(const TPicture&) = delete;

    // The latest registration of an extension wins; matching ignores case.
    static void RegisterFileFormat(const std::string& extension, const std::string& description,
                                   const TGraphicClass& graphicClass);
    // Drops every extension registered for the class.
    static void UnregisterGraphicClass(std::type_index graphicClass);
    // The class an extension (with or without its dot) loads with, or nullptr.
    static const TFileFormat* FindFileFormat(const std::string& extension);
    // The registrations in force, latest first, one per extension.
    static std::vector<TFileFormat> FileFormats();

    // Reads the file into a new graphic of its extension's class and puts it
    // in place only when reading succeeded; otherwise the old graphic stays.
    void LoadFromFile(const std::string& fileName);
    // Where LoadFromFile looks for a graphic already read; none by default.
    static void SetPreparedGraphicSource(TPreparedGraphicSource source);

    TGraphic* Graphic() const { return FGraphic.get(); }
    // Shared ownership keeps a graphic alive while work on it serves the
    // message queue and something there replaces the picture.
    std::shared_ptr<TGraphic> GraphicPtr() const { return FGraphic; }
    void SetGraphic(std::shared_ptr<TGraphic> graphic);
    int Width() const { return FGraphic ? FGraphic->Width() : 0; }
    int Height() const { return FGraphic ? FGraphic->Height() : 0; }
    // The graphic when it is a TBitmap (or derived), else nullptr.
    TBitmap* Bitmap() const { return dynamic_cast<TBitmap*>(FGraphic.get()); }

    TNotifyEvent OnChange;
    TProgressEvent OnProgress;

private:
    void ForwardProgress(TGraphic& graphic);
    void Attach(TGraphic& graphic);
    void Detach(TGraphic& graphic);

    std::shared_ptr<TGraphic> FGraphic;
    uint64_t FLoads = 0;  // loads started, the latest one's number
};
