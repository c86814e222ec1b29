// The open dialog: the design's filter string over Qt's file dialog.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QWidget;

constexpr int ofFileMustExist = 0x1000;

class TOpenDialog {
public:
    explicit TOpenDialog(QWidget* owner) : FOwner(owner) { }
    // "Description|pattern|Description|pattern...".
    std::string Filter;
    int FilterIndex = 1;
    int Options = 0;
    std::string FileName;

    // Modal; false when the user cancels.
    bool Execute();
    // The Qt name filters made from Filter; each pattern also lists its
    // upper-case form, since Linux names are case-sensitive.
    std::vector<std::string> NameFilters() const;

    // Tests choose a file here instead of a modal window.
    static std::function<bool(TOpenDialog&)> ExecuteHook;

private:
    QWidget* FOwner;
};
