// Vocalith - real-time voice changer
// SPDX-License-Identifier: GPL-3.0-or-later
#include "vkit-editor/CurveProperties.h"

#include <algorithm>

namespace vocalith
{
namespace vkit
{
namespace
{
// The null argument is the undo manager, so these writes cannot be undone through one. Floats are
// widened to double, which a juce::var stores, and come back exactly when narrowed again.
void writeNode(const CurveNodeData& node, juce::ValueTree& tree, const juce::String& name)
{
    tree.setProperty(name + "x", static_cast<double>(node.x), nullptr);
    tree.setProperty(name + "y", static_cast<double>(node.y), nullptr);
    tree.setProperty(name + "d", node.undeletable, nullptr);
    tree.setProperty(name + "h", node.movableX, nullptr);
    tree.setProperty(name + "v", node.movableY, nullptr);
}

// A missing property reads as 0 or false, so a point with gaps in its data still yields a node and
// raises no error.
CurveNodeData readNode(const juce::ValueTree& tree, const juce::String& name)
{
    CurveNodeData node;
    node.x = static_cast<float>(static_cast<double>(tree.getProperty(name + "x")));
    node.y = static_cast<float>(static_cast<double>(tree.getProperty(name + "y")));
    node.undeletable = static_cast<bool>(tree.getProperty(name + "d"));
    node.movableX = static_cast<bool>(tree.getProperty(name + "h"));
    node.movableY = static_cast<bool>(tree.getProperty(name + "v"));
    return node;
}
} // namespace

// Overwrites the properties it needs but removes none. After a curve shrinks from five points to
// three, the old entries for points 3 and 4 stay in the tree; the stored size keeps the reader
// from using them.
void writeCurveProperties(const std::vector<CurvePointData>& points, juce::ValueTree& tree,
                          const juce::String& prefix)
{
    tree.setProperty("points_data" + prefix, true, nullptr);
    tree.setProperty(prefix + "size", static_cast<int>(points.size()), nullptr);
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        const juce::String name = prefix + juce::String(static_cast<int>(i));
        writeNode(points[i].anchor, tree, name);
        // With prefix "c", point 2 has its anchor's x under "c2x" and its control's x under
        // "c2rx".
        writeNode(points[i].control, tree, name + "r");
    }
}

std::vector<CurvePointData> readCurveProperties(const juce::ValueTree& tree, const juce::String& prefix)
{
    std::vector<CurvePointData> points;
    if (!tree.hasProperty("points_data" + prefix))
        return points;
    // A stored point has at least one property, so a count beyond the
    // tree's property count can only come from a damaged file: cap it
    // rather than build billions of points.
    const int count = std::min(static_cast<int>(tree.getProperty(prefix + "size")), tree.getNumProperties());
    // A negative stored size passes the cap above and simply gives no iterations, hence an empty
    // list.
    for (int i = 0; i < count; ++i)
    {
        const juce::String name = prefix + juce::String(i);
        points.push_back({readNode(tree, name), readNode(tree, name + "r")});
    }
    return points;
}
} // namespace vkit
} // namespace vocalith
