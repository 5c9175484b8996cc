/*
 * Gives Scenario Manager tests a window over stores that they can fill and read back in a short
 * text notation. A test calls build to write the tree, shows the window, acts on it, and then
 * compares describe, selectedNames and the recorded calls. Names are the handles throughout:
 * helpers translate them to identifiers and outline items at the moment of the call, so they
 * follow renames and rebuilt trees. The window works on the stores of the base fixture, and its
 * callbacks write into this object.
 */
#pragma once

#include "core/Identifier.h"
#include "library/LibraryFixture.h"
#include "library/ScenarioManagerWindow.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zemblaro::testing {

// A Scenario Manager over a tree written as its top-level nodes, groups as "Name(a,b)" (an
// empty group "Name()"); every scenario holds one click action unless given a count.
struct ScenarioManagerFixture : LibraryFixture
{
    using Window = ScenarioListEditorWindowController;

    ScenarioManagerFixture()
    {
        window = std::make_unique<Window>(ScenarioManagerServices{
            scenarios, NotificationCenter::defaultCenter(), logger, preferences, snapshots, templates, &tables});
        // The name is looked up when the callback runs, so after a rename the entry shows the new
        // name.
        window->onScenarioSelected = [this](const std::string& id) {
            calls.push_back("selected " + nameOf(id));
        };
        window->onMutated = [this] {
            calls.push_back("mutated");
        };
        // Replaces the question to the user: the text is recorded as "message / details" and the
        // answer comes from the field below.
        window->confirmDeletion = [this](const QString& message, const QString& informative) {
            asked.push_back(message.toStdString() + " / " + informative.toStdString());
            return answer;
        };
    }

    // The window goes first because its callbacks write to the lists declared after it, which
    // would otherwise be destroyed before it.
    ~ScenarioManagerFixture() override { window.reset(); }

    // Replaces the whole tree and gives everything new identifiers, so identifiers fetched before
    // a build no longer match. Names must not contain commas or parentheses.
    void build(const std::vector<std::string>& nodes,
               const std::set<std::string>& collapsed = {},
               const std::map<std::string, int>& actionCounts = {})
    {
        auto scenario = [&](const std::string& name) {
            Scenario s{newIdentifier(), name, {}};
            // A count of 0 is honoured and gives a scenario without actions; only a name missing
            // from the map gets one.
            int n = actionCounts.count(name) ? actionCounts.at(name) : 1;
            for (int i = 0; i < n; ++i)
                s.actions.push_back(AutoAction::create(ActionType::plain(ActionType::Kind::click), name + "-action"));
            return s;
        };
        std::vector<ScenarioNode> tree;
        for (const auto& node : nodes) {
            auto open = node.find('(');
            if (open == std::string::npos) {
                tree.emplace_back(scenario(node));
                continue;
            }
            ScenarioGroup group{newIdentifier(), node.substr(0, open), true, {}};
            group.isExpanded = !collapsed.count(group.name);
            // Takes the text between the parentheses. For "Daily(x,y)" the bracket is at 5 and the
            // size is 10, so three characters from 6 give "x,y". For "G()" the length is 0, and
            // the loop below adds nothing.
            std::string inside = node.substr(open + 1, node.size() - open - 2);
            std::size_t start = 0;
            while (start < inside.size()) {
                auto comma = inside.find(',', start);
                // The last name has no comma behind it. Using the end of the text instead moves
                // start past the end, which finishes the loop.
                if (comma == std::string::npos)
                    comma = inside.size();
                group.scenarios.push_back(scenario(inside.substr(start, comma - start)));
                start = comma + 1;
            }
            tree.emplace_back(group);
        }
        scenarios.setTree(tree);
        scenarios.save();
    }

    // The tree in the same notation, groups closed marked by "-".
    std::string describe() const
    {
        // Reads the store and not the window, so a change that only shows on screen does not
        // appear here.
        std::string out;
        for (const auto& node : scenarios.tree()) {
            if (!out.empty())
                out += " ";
            if (const auto* group = node.group()) {
                out += group->name + (group->isExpanded ? "" : "-") + "(";
                for (std::size_t i = 0; i < group->scenarios.size(); ++i)
                    out += (i ? "," : "") + group->scenarios[i].name;
                out += ")";
            } else {
                out += node.scenario()->name;
            }
        }
        return out;
    }

    // Takes scenarios and groups alike; an unknown identifier gives "?" instead of failing.
    std::string nameOf(const std::string& id) const
    {
        if (auto s = scenarios.scenario(id))
            return s->name;
        if (auto g = scenarios.group(id))
            return g->name;
        return "?";
    }

    // Groups win over scenarios of the same name, and among equals the first is taken. Tests with
    // repeated names depend on this order. An unknown name gives an empty string.
    std::string idOf(const std::string& name) const
    {
        for (const auto& g : scenarios.groups())
            if (g.name == name)
                return g.id;
        for (const auto& s : scenarios.allScenarios())
            if (s.name == name)
                return s.id;
        return {};
    }

    // The outline item of a group or scenario name.
    std::string item(const std::string& name) const
    {
        for (const auto& g : scenarios.groups())
            if (g.name == name)
                return Window::kGroupItemPrefix + g.id;
        return Window::kScenarioItemPrefix + idOf(name);
    }

    // Asks the window for its selection and turns the identifiers into names, joined by spaces in
    // the window's order.
    std::string selectedNames() const
    {
        std::string out;
        for (const auto& s : window->selectedSelections())
            out += (out.empty() ? "" : " ") + nameOf(s.id);
        return out;
    }

    // Selects these rows as the user would (the window hears of it).
    void select(const std::vector<std::string>& names)
    {
        auto* view = window->outlineView();
        QItemSelection selection;
        for (const auto& n : names) {
            QModelIndex index = window->outlineModel()->indexOfItem(item(n));
            selection.select(index, index);
        }
        // One call replaces the old selection with the whole set, so several names do not pass
        // through smaller selections on the way. An empty list clears the selection.
        view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    std::unique_ptr<Window> window;
    // Both callbacks share this list, which lets a test check their order as well.
    std::vector<std::string> calls;
    std::vector<std::string> asked;
    bool answer = true;
};

}  // namespace zemblaro::testing
