// The yardstick of the window's start-up: a minimal Qt window holding a menu bar, a tree and a list
// of the current folder's audio files, as a plain Qt program would make it.
#pragma once

#include <QDir>
#include <QListWidget>
#include <QMainWindow>
#include <QMenuBar>
#include <QTreeWidget>

#include <memory>

inline std::unique_ptr<QMainWindow> MakeMinimalWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->menuBar()->addMenu("&File")->addAction("E&xit");
    auto* tree = new QTreeWidget(window.get());
    tree->addTopLevelItem(new QTreeWidgetItem(QStringList{"(C:)"}));
    auto* list = new QListWidget(window.get());
    list->addItems(QDir::current().entryList({"*.mp?"}, QDir::Files, QDir::Name | QDir::IgnoreCase));
    window->setCentralWidget(list);
    return window;
}
