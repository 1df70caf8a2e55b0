// glimmerflight_editor_files OUTPUT_DIR: writes the video editors' own
// descriptions of the frei0r filter (a Kdenlive effect, a Shotcut filter
// panel, a Flowblade filter entry) from the controls the effect registers.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frei0r/editor_controls.h"
#include "hostkit/effect_host.h"
#include "shell/effect_identity.h"
#include "shell/main_entry.h"

using namespace gf;

namespace {

// The MLT service of the module, named after its file.
constexpr char kService[] = "frei0r.glimmerflight";

std::string num(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.10g", v == 0.0 ? 0.0 : v);
    return text;
}

// Works in one pass over the bytes, so the & of an entity just written is not escaped again.
// Single quotes stay as they are, so attribute values built from this must stand in double quotes.
// The bytes of a UTF-8 degree sign pass through unchanged.
std::string xmlText(const std::string& s) {
    std::string out;
    for (char ch : s) {
        switch (ch) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += ch;
        }
    }
    return out;
}

// A JavaScript/QML string literal in single quotes.
std::string jsText(const std::string& s) {
    // Line breaks are copied as they stand, so the text has to be a single line.
    std::string out = "'";
    for (char ch : s) {
        if (ch == '\'' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "'";
}

// An identifier made of a control's name: "Blend w. Original" -> "blendWOriginal".
std::string idOf(const std::string& name) {
    // A skipped character only sets the flag; the next kept one uses it up. In the example, 'B' is
    // lowered because the id is still empty, the space turns 'w' into 'W', and ". " leaves the 'O'
    // as it is. Names must start with a letter and differ in more than punctuation, or the panel
    // gets invalid or duplicate ids.
    std::string id;
    bool upper = false;
    for (char ch : name) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
            // QML ids may not start with a capital letter.
            if (id.empty()) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
            else if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            id += ch;
            upper = false;
        } else {
            upper = true;
        }
    }
    return id;
}

// The digits after the point that one step of the control needs when shown
// as a percentage of its range, and at least two, so that a whole-number
// step (Grid Spacing: 3.23 %) is not shown rounded to a misleading number.
int percentDecimals(const EditorControl& c) {
    const double step = c.whole ? 1.0 : std::pow(10.0, -c.decimals);
    const double percent = 100.0 * step / (c.scale.high - c.scale.low);
    // With two decimals over a range of 20000, one step is 0.00005 %: four digits would show it as
    // half a unit, so the loop ends at five. The limit lies just under 1 so that a step that is an
    // exact power of ten does not gain a digit through rounding in pow. Six digits are the most it
    // gives.
    int digits = 2;
    while (digits < 6 && percent * std::pow(10.0, digits) < 0.999999) ++digits;
    return digits;
}

// Kdenlive shows a frei0r double times a factor; it cannot add an offset.
// A control whose range starts at 0 (Phase, Blend) shows its own units; any
// other is shown as a share of its range, which the comment turns back.
std::string kdenliveEffect(const std::vector<EditorControl>& controls) {
    std::ostringstream x;
    x << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n";
    x << "<effect tag=\"" << kService << "\" id=\"" << kService << "\">\n";
    x << "    <name>" << xmlText(kEffectName) << "</name>\n";
    x << "    <description>" << xmlText(kEffectDescription) << "</description>\n";
    x << "    <author>" << xmlText(kEffectVendor) << "</author>\n";
    for (const EditorControl& c : controls) {
        // The default is written as the frei0r double itself, while min, max and the visual range
        // below are in shown units, that is, already multiplied by the factor.
        const double unitDefault = c.scale.unitFromRaw(c.scale.rawDefault);
        // The exact comparison works because a range starting at 0 gives exactly 0 here, and so
        // does an angle, whose shown value is a plain multiple of the double.
        const bool ownUnits = c.shownOf(0.0) == 0.0;
        double factor, low, high, sliderLow, sliderHigh;
        int decimals;
        std::string suffix;
        if (ownUnits) {
            // What the double 1 shows as: 360 for an angle, 100 for a percentage with the native
            // range 0..1.
            factor = c.shownOf(1.0);
            low = c.low, high = c.high, sliderLow = c.sliderLow, sliderHigh = c.sliderHigh;
            decimals = c.decimals;
            suffix = c.suffix;
        } else {
            factor = 100.0;
            low = 0.0, high = 100.0;
            // The slider ends become shares too. For Scatter, -500 in -10000..10000 is 9500 /
            // 20000, so the slider runs from 47.5 to 52.5.
            sliderLow = 100.0 * c.unitOf(c.sliderLow), sliderHigh = 100.0 * c.unitOf(c.sliderHigh);
            decimals = percentDecimals(c);
            suffix = "%";
        }
        x << "    <parameter type=\"animated\" name=\"" << xmlText(c.name) << "\" default=\"" << num(unitDefault)
          << "\" min=\"" << num(low) << "\" max=\"" << num(high) << "\"";
        // The visual range is written only where the slider is narrower than what may be typed.
        // Phase has it: typing reaches thousands of degrees, the slider 0 to 360.
        if (sliderLow != low || sliderHigh != high)
            x << " visualmin=\"" << num(sliderLow) << "\" visualmax=\"" << num(sliderHigh) << "\"";
        x << " factor=\"" << num(factor) << "\" decimals=\"" << decimals << "\"";
        if (!suffix.empty()) x << " suffix=\"" << xmlText(suffix) << "\"";
        x << ">\n        <name>" << xmlText(c.name) << "</name>\n";
        // Only shares need the explanation; its numbers are the control's own units at both ends
        // and at the default.
        if (!ownUnits)
            x << "        <comment>" << xmlText(c.name) << " as a share of its range: 0% is " << num(c.low)
              << ", 100% is " << num(c.high) << "; the default " << num(c.shownDefault) << " is "
              << num(100.0 * unitDefault) << "%.</comment>\n";
        x << "    </parameter>\n";
    }
    x << "</effect>\n";
    return x.str();
}

// Controls are addressed here by their frei0r index as text, not by name as in the Kdenlive and
// Flowblade files. The panel's params list uses the same strings, and the two must stay the same
// for keyframes and sliders to reach one property.
std::string shotcutMeta(const std::vector<EditorControl>& controls) {
    std::ostringstream q;
    q << "// " << kEffectName << " in Shotcut's filter list: the frei0r module and its keyframable controls.\n";
    q << "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\n";
    q << "Metadata {\n";
    q << "    type: Metadata.Filter\n";
    q << "    objectName: 'glimmerflight'\n";
    q << "    name: qsTr(" << jsText(kEffectName) << ")\n";
    q << "    keywords: qsTr('stars starfield particles sparkle simulation') + ' glimmerflight'\n";
    q << "    mlt_service: " << jsText(kService) << "\n";
    q << "    qml: 'ui_frei0r.qml'\n\n";
    q << "    keyframes {\n";
    q << "        allowAnimateIn: true\n        allowAnimateOut: true\n";
    q << "        simpleProperties: [";
    for (size_t i = 0; i < controls.size(); ++i) q << (i ? ", " : "") << jsText(std::to_string(controls[i].index));
    q << "]\n        parameters: [\n";
    for (size_t i = 0; i < controls.size(); ++i) {
        const EditorControl& c = controls[i];
        q << "            Parameter {\n";
        q << "                name: qsTr(" << jsText(c.name) << ")\n";
        q << "                property: " << jsText(std::to_string(c.index)) << "\n";
        // A whole-number control is not offered as a curve.
        q << "                isCurve: " << (c.whole ? "false" : "true") << "\n";
        // The limits are frei0r doubles, not shown values, and use the same bounds as the panel's
        // spinner: Phase's -360 to 360 degrees become -1 to 1.
        q << "                minimum: " << num(c.unitOf(c.boundLow)) << "\n";
        q << "                maximum: " << num(c.unitOf(c.boundHigh)) << "\n";
        q << "            }" << (i + 1 < controls.size() ? "," : "") << "\n";
    }
    q << "        ]\n    }\n}\n";
    return q.str();
}

// The panel: one slider per control in the control's own units; MLT holds
// the frei0r double, so every value is converted on its way in and out.
std::string shotcutPanel(const std::vector<EditorControl>& controls) {
    // The script's lists are parallel: params, offsets, scales, defaults, sliders() and buttons()
    // are all read with one i, so each loop must run over the controls in the same order.
    std::ostringstream q;
    q << "// The " << kEffectName << " panel: each control in its own units, with keyframes.\n";
    q << "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n";
    q << "import Shotcut.Controls 1.0 as Shotcut\n\n";
    q << "Shotcut.KeyframableFilter {\n";
    q << "    id: panel\n\n";
    q << "    // Per control: its frei0r index, and shown = offset + scale * frei0r double.\n";
    q << "    property var params: [";
    for (size_t i = 0; i < controls.size(); ++i) q << (i ? ", " : "") << jsText(std::to_string(controls[i].index));
    q << "]\n    property var offsets: [";
    // The mapping is linear, so its values at 0 and 1 describe it fully. Scatter has offset -10000
    // and scale 20000, and a shown 500 is stored as 10500 / 20000 = 0.525.
    for (size_t i = 0; i < controls.size(); ++i) q << (i ? ", " : "") << num(controls[i].shownOf(0.0));
    q << "]\n    property var scales: [";
    for (size_t i = 0; i < controls.size(); ++i)
        q << (i ? ", " : "") << num(controls[i].shownOf(1.0) - controls[i].shownOf(0.0));
    q << "]\n    property var defaults: [";
    for (size_t i = 0; i < controls.size(); ++i) q << (i ? ", " : "") << num(controls[i].shownDefault);
    q << "]\n\n";
    // Divides by the scale, so a control needs a range that is not empty.
    q << "    function toFilter(i, shown) {\n        return (shown - offsets[i]) / scales[i];\n    }\n\n";
    q << "    function fromFilter(i, value) {\n        return offsets[i] + scales[i] * value;\n    }\n\n";
    q << "    function sliders() {\n        return [";
    // These names must match the ids given to the spinners and keyframe buttons further down; both
    // come from idOf.
    for (size_t i = 0; i < controls.size(); ++i) q << (i ? ", " : "") << idOf(controls[i].name) << "Slider";
    q << "];\n    }\n\n";
    q << "    function buttons() {\n        return [";
    for (size_t i = 0; i < controls.size(); ++i) q << (i ? ", " : "") << idOf(controls[i].name) << "Keyframes";
    q << "];\n    }\n\n";
    q << "    function setControls() {\n";
    q << "        var position = getPosition();\n        var s = sliders(), b = buttons();\n";
    // Assigning a slider's value fires onValueChanged and so changed(i). The flag is up during the
    // loop so that showing a stored value does not count as an edit and write it back.
    q << "        blockUpdate = true;\n";
    q << "        for (var i = 0; i < params.length; i++) {\n";
    q << "            s[i].value = fromFilter(i, filter.getDouble(params[i], position));\n";
    // Animate-in and animate-out use keyframes of their own, so the button is lit only when
    // neither is active and the property still has keyframes.
    q << "            b[i].checked = filter.animateIn <= 0 && filter.animateOut <= 0 && filter.keyframeCount(params[i]) > 0;\n";
    q << "        }\n        blockUpdate = false;\n";
    q << "        var enabled = isSimpleKeyframesActive();\n";
    q << "        for (var j = 0; j < params.length; j++) s[j].enabled = enabled;\n    }\n\n";
    q << "    function changed(i) {\n";
    q << "        updateFilter(params[i], toFilter(i, sliders()[i].value), buttons()[i], getPosition());\n    }\n\n";
    q << "    function updateSimpleKeyframes() {\n";
    q << "        for (var i = 0; i < params.length; i++)\n";
    // Passes null where changed() passes the current position: this call follows a change of the
    // clip's ends or animation lengths, not an edit at one frame.
    q << "            updateFilter(params[i], toFilter(i, sliders()[i].value), buttons()[i], null);\n    }\n\n";
    q << "    keyframableParameters: params\n";
    // Start, middle and end all hold the default as a frei0r double. The defaults list above holds
    // shown values instead, so the two cannot be swapped without toFilter.
    q << "    startValues: [";
    for (size_t i = 0; i < controls.size(); ++i)
        q << (i ? ", " : "") << num(controls[i].scale.unitFromRaw(controls[i].scale.rawDefault));
    q << "]\n    middleValues: [";
    for (size_t i = 0; i < controls.size(); ++i)
        q << (i ? ", " : "") << num(controls[i].scale.unitFromRaw(controls[i].scale.rawDefault));
    q << "]\n    endValues: [";
    for (size_t i = 0; i < controls.size(); ++i)
        q << (i ? ", " : "") << num(controls[i].scale.unitFromRaw(controls[i].scale.rawDefault));
    q << "]\n    width: 400\n    height: " << 50 + 36 * controls.size() << "\n";
    // A new filter gets its values before the preset is saved and before setControls reads them
    // back. An existing filter skips this, which keeps its stored values.
    q << "    Component.onCompleted: {\n        if (filter.isNew) {\n";
    q << "            for (var i = 0; i < params.length; i++)\n";
    q << "                filter.set(params[i], toFilter(i, defaults[i]));\n";
    q << "            filter.savePreset(preset.parameters);\n        }\n        setControls();\n    }\n\n";
    // Each control fills one row of four cells: label, spinner, undo button, keyframe button. The
    // preset box spans three beside its label. Another item per control needs another column, or
    // the rows shift.
    q << "    GridLayout {\n        anchors.fill: parent\n        anchors.margins: 8\n        columns: 4\n\n";
    q << "        Label {\n            text: qsTr('Preset')\n            Layout.alignment: Qt.AlignRight\n        }\n\n";
    q << "        Shotcut.Preset {\n            id: preset\n\n";
    q << "            Layout.columnSpan: parent.columns - 1\n            parameters: params\n";
    q << "            onBeforePresetLoaded: resetSimpleKeyframes()\n";
    q << "            onPresetSelected: {\n                setControls();\n                initializeSimpleKeyframes();\n";
    q << "            }\n        }\n";
    for (size_t i = 0; i < controls.size(); ++i) {
        const EditorControl& c = controls[i];
        const std::string id = idOf(c.name);
        q << "\n        Label {\n            text: qsTr(" << jsText(c.name) << ")\n";
        q << "            Layout.alignment: Qt.AlignRight\n        }\n\n";
        q << "        Shotcut.SliderSpinner {\n            id: " << id << "Slider\n\n";
        // Shotcut's spinner stops where its slider does.
        q << "            minimumValue: " << num(c.boundLow) << "\n";
        q << "            maximumValue: " << num(c.boundHigh) << "\n";
        q << "            decimals: " << c.decimals << "\n";
        if (c.whole) q << "            stepSize: 1\n";
        // The percent sign is set off by a space, the degree sign is not.
        if (!c.suffix.empty()) q << "            suffix: " << jsText(c.suffix == "%" ? " %" : c.suffix) << "\n";
        q << "            onValueChanged: changed(" << i << ")\n        }\n\n";
        // Undo only sets the slider, in shown units; onValueChanged then stores the value by the
        // same path as a user's edit.
        q << "        Shotcut.UndoButton {\n            onClicked: " << id << "Slider.value = defaults[" << i
          << "]\n        }\n\n";
        q << "        Shotcut.KeyframesButton {\n            id: " << id << "Keyframes\n\n";
        // The slider's value is converted first because the filter stores doubles; setControls
        // then shows the button and slider as the filter now has them.
        q << "            onToggled: {\n                toggleKeyframes(checked, params[" << i << "], toFilter(" << i
          << ", " << id << "Slider.value));\n                setControls();\n            }\n        }\n";
    }
    q << "\n        Item {\n            Layout.fillHeight: true\n        }\n    }\n\n";
    // Two directions: changes to the filter's values refresh the sliders from it, while changes to
    // its ends or animation lengths write the sliders' values into it.
    q << "    Connections {\n        function onChanged() {\n            setControls();\n        }\n\n";
    q << "        function onInChanged() {\n            updateSimpleKeyframes();\n        }\n\n";
    q << "        function onOutChanged() {\n            updateSimpleKeyframes();\n        }\n\n";
    q << "        function onAnimateInChanged() {\n            updateSimpleKeyframes();\n        }\n\n";
    q << "        function onAnimateOutChanged() {\n            updateSimpleKeyframes();\n        }\n\n";
    q << "        function onPropertyChanged(name) {\n            setControls();\n        }\n\n";
    q << "        target: filter\n    }\n\n";
    // A keyframed control has another value at another position, so the sliders are read again
    // whenever the playhead moves.
    q << "    Connections {\n        function onPositionChanged() {\n            setControls();\n        }\n\n";
    q << "        target: producer\n    }\n}\n";
    return q.str();
}

// Flowblade maps its slider's range (range_in) linearly onto the stored
// range (range_out), so every control shows its own units; the keyframe
// editor stores frame=value pairs of the frei0r double.
std::string flowbladeFilter(const std::vector<EditorControl>& controls) {
    std::ostringstream x;
    x << "<!-- " << kEffectName << " for Flowblade: add this filter element to Flowblade's filters.xml. -->\n";
    x << "<filter id=\"" << kService << "\">\n";
    x << "    <name>" << xmlText(kEffectName) << "</name>\n";
    x << "    <group>Artistic</group>\n";
    for (const EditorControl& c : controls) {
        // Only the display name is encoded. The property name keeps its spaces, since MLT finds
        // the control by it.
        std::string display;
        for (char ch : c.name) display += ch == ' ' ? '!' : ch;  // Flowblade's encoding of a space
        // Both ranges come from the same two bounds, so their ends correspond: Scatter's -500,500
        // goes with 0.475,0.525. The args are separated by spaces, so no value may contain one.
        x << "    <property name=\"" << xmlText(c.name) << "\" args=\"range_in=" << num(c.boundLow) << ","
          << num(c.boundHigh) << " range_out=" << num(c.unitOf(c.boundLow)) << "," << num(c.unitOf(c.boundHigh));
        if (c.whole)
            x << " editor=slider step=1 scale_digits=0";
        else
            x << " editor=keyframe_editor exptype=keyframe_hcs";
        x << " displayname=" << xmlText(display) << "\">";
        const double unitDefault = c.scale.unitFromRaw(c.scale.rawDefault);
        // The stored text must suit the editor chosen above: a plain number for the slider, or a
        // first keyframe at frame 0, such as "0=0.5", for the keyframe editor.
        x << (c.whole ? "" : "0=") << num(unitDefault) << "</property>\n";
    }
    x << "</filter>\n";
    return x.str();
}

bool makeFolder(const std::string& path) {
    // mkdir makes one level only, so callers create parents first. A path that already exists
    // counts as success, which lets the tool run again into the same folder.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
    std::fprintf(stderr, "glimmerflight_editor_files: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
}

bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a full disk shows up in the stream's state only after this. A
    // failed open also leaves the stream failed, and the one test below covers both.
    out.close();
    if (!out) {
        std::fprintf(stderr, "glimmerflight_editor_files: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when setup or writing fails and 0 when every file is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: glimmerflight_editor_files OUTPUT_DIR\n");
        return 2;
    }
    EffectHost host(MainEntry);
    // Global setup has to come before parameter setup, which fills addedParams; if the first
    // fails, the second is not sent.
    if (host.send(PF_Cmd_GLOBAL_SETUP) != PF_Err_NONE || host.send(PF_Cmd_PARAMS_SETUP) != PF_Err_NONE) {
        std::fprintf(stderr, "glimmerflight_editor_files: the effect's parameter setup failed\n");
        return 1;
    }
    const std::vector<EditorControl> controls = editorControls(host.addedParams);
    // Also empty when the very first parameter is of a kind without a frei0r double, since the
    // list stops there. Checked before any folder is made, so nothing is left behind.
    if (controls.empty()) {
        std::fprintf(stderr, "glimmerflight_editor_files: the effect registered no control frei0r can carry\n");
        return 1;
    }
    const std::string out = argv[1];
    // The chain stops at the first failure, which has already printed its message; files written
    // before it stay. Each folder comes after its parent and before the files in it.
    const bool ok = makeFolder(out) && makeFolder(out + "/kdenlive") && makeFolder(out + "/shotcut") &&
                    makeFolder(out + "/shotcut/glimmerflight") && makeFolder(out + "/flowblade") &&
                    writeFile(out + "/kdenlive/frei0r_glimmerflight.xml", kdenliveEffect(controls)) &&
                    writeFile(out + "/shotcut/glimmerflight/meta_frei0r.qml", shotcutMeta(controls)) &&
                    writeFile(out + "/shotcut/glimmerflight/ui_frei0r.qml", shotcutPanel(controls)) &&
                    writeFile(out + "/flowblade/glimmerflight_filter.xml", flowbladeFilter(controls));
    return ok ? 0 : 1;
}
