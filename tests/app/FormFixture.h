// A main window on the scripted engine, with every message box and open dialog answered by the
// test: boxes are recorded (with the cursor shown while they were open), dialogs return the
// paths queued in answers (std::nullopt: the user cancels).
#pragma once

#include "app/Form1.h"
#include "engine/ScriptedBackend.h"
#include "toolkit/Application.h"
#include "toolkit/Dialogs.h"
#include "toolkit/MessageBox.h"

#include <QCoreApplication>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct RecordedBox {
    toolkit::TBoxRecord Box;
    toolkit::TCursor Cursor;
};

class FormFixture {
public:
    FormFixture()
    {
        toolkit::Application().SetTitle("Quillo");
        toolkit::SetBoxResponder([this](const toolkit::TBoxRecord& b) {
            boxes.push_back({b, toolkit::Application().Cursor()});
        });
        toolkit::SetDialogResponder([this](const toolkit::TDialogRequest& r) {
            requests.push_back(r);
            std::optional<std::vector<std::string>> answer;
            if (!answers.empty()) {
                answer = answers.front();
                answers.pop_front();
            }
            return answer;
        });
        auto backend = std::make_unique<ScriptedBackend>();
        engine = backend.get();
        form = std::make_unique<TForm1>(std::move(backend));
        flush();
        engine->ClearCommands();
    }

    ~FormFixture()
    {
        // A test's command hook may read the window, which is going away.
        engine->OnCommand = nullptr;
        form.reset();
        toolkit::SetBoxResponder(nullptr);
        toolkit::SetDialogResponder(nullptr);
    }

    // Delivers the notifications the engine has queued.
    static void flush()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    std::vector<std::string> commands() const { return engine->Commands(); }

    void fillPlaylist(const std::vector<std::string>& entries)
    {
        for (const std::string& e : entries)
            form->ListView1->Items().Add(e);
    }

    // "P", "Q", ... as entries C:\P.MP3, C:\Q.MP3, ...
    void fillLetters(int n)
    {
        for (int i = 0; i < n; ++i)
            form->ListView1->Items().Add(entry(i));
    }
    static std::string entry(int i) { return std::string("C:\\") + char('P' + i) + ".MP3"; }

    void selectPlaylist(const std::vector<int>& rows)
    {
        for (int r : rows)
            form->ListView1->Items().SetSelected(r, true);
    }

    std::vector<std::string> playlist() const
    {
        std::vector<std::string> out;
        const auto& items = form->ListView1->Items();
        for (int i = 0; i < items.Count(); ++i)
            out.push_back(items.Caption(i));
        return out;
    }

    std::vector<int> playlistSelection() const
    {
        std::vector<int> out;
        const auto& items = form->ListView1->Items();
        for (int i = 0; i < items.Count(); ++i)
            if (items.Selected(i))
                out.push_back(i);
        return out;
    }

    std::string status() const { return form->StatusBar1->SimpleText(); }

    ScriptedBackend* engine = nullptr;
    std::unique_ptr<TForm1> form;
    std::vector<RecordedBox> boxes;
    std::vector<toolkit::TDialogRequest> requests;
    std::deque<std::optional<std::vector<std::string>>> answers;
};
