/*
 * Maps file extensions to graphic classes and holds a picture's current graphic, routing that
 * graphic's events to the picture's own handlers. LoadFromFile looks up the class, reads into a
 * separate graphic and hands it to SetGraphic, which swaps it in and reports the change. The
 * registry and the source of prepared graphics are static, shared by every picture.
 */
#include "picture.h"

#include "sysutils.h"

#include <algorithm>

static std::vector<TFileFormat>& registry()
{
    // Windows bitmaps are the framework's own format, there before any unit starts.
    static std::vector<TFileFormat> formats {{"bmp", "Bitmaps", GraphicClassOf<TBitmap>()}};
    return formats;
}

static TPreparedGraphicSource& preparedSource()
{
    static TPreparedGraphicSource source;
    return source;
}

void TPicture::SetPreparedGraphicSource(TPreparedGraphicSource source) { preparedSource() = std::move(source); }

static std::string normaliseExtension(const std::string& extension)
{
    std::string ext = extension;
    // Only one leading dot goes: ".BMP" becomes "bmp".
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    return AsciiLower(ext);
}

TPicture::~TPicture()
{
    // The graphic may outlive the picture through GraphicPtr, and its handlers capture this
    // picture, so they are cleared before the cancellation.
    if (FGraphic) {
        Detach(*FGraphic);
        FGraphic->CancelPreparation();
    }
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const TGraphicClass& graphicClass)
{
    registry().push_back({normaliseExtension(extension), description, graphicClass});
}

void TPicture::UnregisterGraphicClass(std::type_index graphicClass)
{
    auto& formats = registry();
    formats.erase(std::remove_if(formats.begin(), formats.end(),
                                 [&](const TFileFormat& f) { return f.Class.Type == graphicClass; }),
                  formats.end());
}

// The pointer refers into the registry vector, so a later registration or removal can invalidate
// it.
const TFileFormat* TPicture::FindFileFormat(const std::string& extension)
{
    const std::string ext = normaliseExtension(extension);
    const auto& formats = registry();
    // Searching from the back meets the latest registration first, so a later one for bmp
    // overrides the built-in entry.
    for (auto it = formats.rbegin(); it != formats.rend(); ++it)
        if (it->Extension == ext)
            return &*it;
    return nullptr;
}

std::vector<TFileFormat> TPicture::FileFormats()
{
    std::vector<TFileFormat> result;
    const auto& formats = registry();
    for (auto it = formats.rbegin(); it != formats.rend(); ++it) {
        const bool seen = std::any_of(result.begin(), result.end(),
                                      [&](const TFileFormat& f) { return f.Extension == it->Extension; });
        if (!seen)
            result.push_back(*it);
    }
    return result;
}

void TPicture::ForwardProgress(TGraphic& graphic)
{
    graphic.OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                                const std::string& msg) {
        if (OnProgress)
            OnProgress(sender, stage, percent, redraw, r, msg);
    };
}

void TPicture::Attach(TGraphic& graphic)
{
    // Change reports name the picture as sender, not the graphic; progress reports keep the sender
    // they came with.
    graphic.OnChange = [this](TObject*) {
        if (OnChange)
            OnChange(this);
    };
    ForwardProgress(graphic);
}

void TPicture::Detach(TGraphic& graphic)
{
    graphic.OnChange = nullptr;
    graphic.OnProgress = nullptr;
}

void TPicture::SetGraphic(std::shared_ptr<TGraphic> graphic)
{
    if (FGraphic) {
        Detach(*FGraphic);
        // Setting the same graphic again must not cancel its work, since it stays in place.
        if (FGraphic != graphic)
            FGraphic->CancelPreparation();
    }
    FGraphic = std::move(graphic);
    if (FGraphic)
        Attach(*FGraphic);
    // Comes last so that the handler already sees the new graphic; it also runs when the graphic
    // is set to null.
    if (OnChange)
        OnChange(this);
}

void TPicture::LoadFromFile(const std::string& fileName)
{
    const std::string ext = normaliseExtension(ExtractFileExt(fileName));
    const TFileFormat* format = FindFileFormat(ext);
    if (!format)
        throw EInvalidGraphic("Unknown picture file extension (." + ext + ")");
    // A read serves the queue, where another load may start: the later one
    // is what the user asked for last, and this one is dropped.
    const uint64_t load = ++FLoads;
    std::shared_ptr<TGraphic> graphic = format->Class.Create();
    // Progress of the load reaches this picture's handler; changes wait until
    // the graphic is in place.
    ForwardProgress(*graphic);
    try {
        TFileStream stream(fileName);
        TPreparedGraphic prepared;
        if (preparedSource())
            prepared = preparedSource()(fileName, stream, format->Class.Type);
        if (prepared.Graphic) {
            // The prepared graphic replaces the one just created, so forwarding has to be set up
            // again before its stored reports are replayed.
            graphic = std::move(prepared.Graphic);
            ForwardProgress(*graphic);
            for (const TProgressReport& p : prepared.Reports)
                graphic->Progress(graphic.get(), p.Stage, p.PercentDone, p.RedrawNow, p.R, p.Msg);
        } else {
            graphic->LoadFromStream(stream);
        }
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory("Not enough memory to read \"" + ExtractFileName(fileName) + "\"");
    }
    // If load 2 began while load 1 was reading, FLoads is 2 and load 1 ends here with EAbort,
    // leaving the current graphic untouched.
    if (load != FLoads)
        throw EAbort();
    SetGraphic(std::move(graphic));
}
