#!/usr/bin/env python3
"""The editors' descriptions written by the build, against what each editor
ships and what the module tells hosts:
  editor_files_test.py EDITORS_DIR MODULE_DIR CASE   (kdenlive, shotcut, flowblade)
Exit 77 (skipped) with the reason when the editor's own files are missing."""
import glob
import os
import re
import shutil
import subprocess
import sys
import xml.dom.minidom

editors, module_dir, case = sys.argv[1:4]
SERVICE = "frei0r.glimmerflight"


def skip(why):
    print("SKIP: " + why)
    sys.exit(77)


def fail(why):
    print("FAIL: " + why, file=sys.stderr)
    sys.exit(1)


def module_controls():
    """The controls as MLT reads them from the module: (name, explanation)."""
    if not shutil.which("melt"):
        skip("melt is not installed (Debian package melt): the module's controls cannot be read as MLT reads them")
    env = dict(os.environ, FREI0R_PATH=module_dir)
    env.pop("MLT_FREI0R_PLUGIN_PATH", None)
    out = subprocess.run(["melt", "-query", "filter=" + SERVICE], env=env, capture_output=True, text=True,
                         stdin=subprocess.DEVNULL).stdout
    # The parameters' titles; the filter's own is not indented.
    names = re.findall(r"^ +title: (.+)$", out, re.M)
    if not names:
        fail("melt does not list the module's controls:\n" + out)
    return names


def attributes_used(files, element):
    """Every attribute name the given element carries in these XML files."""
    used = set()
    for f in files:
        for node in xml.dom.minidom.parse(f).getElementsByTagName(element):
            used.update(node.attributes.keys())
    return used


def number(node, name):
    try:
        return float(node.getAttribute(name))
    except ValueError:
        fail("%s=%r is not a number" % (name, node.getAttribute(name)))


def check_kdenlive():
    shipped = sorted(glob.glob("/usr/share/kdenlive/effects/frei0r_*.xml"))
    if not shipped:
        skip("Kdenlive's effect files are missing (Debian package kdenlive-data)")
    ours = os.path.join(editors, "kdenlive", "frei0r_glimmerflight.xml")
    doc = xml.dom.minidom.parse(ours)  # fails on XML that is not well formed
    effect = doc.documentElement
    if effect.tagName != "effect" or effect.getAttribute("tag") != SERVICE or effect.getAttribute("id") != SERVICE:
        fail("the root is not <effect tag=%r id=%r>" % (SERVICE, SERVICE))
    if doc.doctype is None or doc.doctype.name != "kpartgui":
        fail("no <!DOCTYPE kpartgui> as Kdenlive's own effect files have")
    # Only the attributes Kdenlive's own frei0r effects use, and the slider's
    # travel (visualmin, visualmax) that its volume effect uses.
    for element in ("effect", "parameter"):
        known = attributes_used(shipped, element)
        volume = "/usr/share/kdenlive/effects/volume.xml"
        if element == "parameter" and os.path.isfile(volume):
            known |= {"visualmin", "visualmax"} & attributes_used([volume], element)
        extra = attributes_used([ours], element) - known
        if extra:
            fail("<%s> attributes no shipped frei0r effect uses: %s" % (element, sorted(extra)))
    # Elements: those of any effect Kdenlive ships (its frei0r ones have no <comment>).
    shipped_elements = set()
    for f in glob.glob("/usr/share/kdenlive/effects/*.xml"):
        shipped_elements.update(n.tagName for n in xml.dom.minidom.parse(f).getElementsByTagName("*"))
    extra = set(n.tagName for n in doc.getElementsByTagName("*")) - shipped_elements
    if extra:
        fail("elements no shipped effect uses: %s" % sorted(extra))
    for tag in ("name", "description", "author"):
        if not effect.getElementsByTagName(tag):
            fail("no <%s>" % tag)
    params = doc.getElementsByTagName("parameter")
    names = [p.getAttribute("name") for p in params]
    if names != module_controls():
        fail("parameters %s, the module has %s" % (names, module_controls()))
    for p in params:
        name = p.getAttribute("name")
        low, high, factor = number(p, "min"), number(p, "max"), number(p, "factor")
        shown_default = number(p, "default") * factor
        if not (low <= shown_default <= high) or factor <= 0:
            fail("%s: the default %g (shown) lies outside %g..%g" % (name, shown_default, low, high))
        if p.hasAttribute("visualmin") and not (low <= number(p, "visualmin") < number(p, "visualmax") <= high):
            fail("%s: the slider's travel lies outside its range" % name)
        if p.getAttribute("type") != "animated":
            fail("%s: type %r, not animated (keyframes)" % (name, p.getAttribute("type")))
    print("kdenlive: %d parameters, well formed, with Kdenlive's own attributes" % len(params))


def check_shotcut():
    controls_dir = "/usr/share/shotcut/qml/modules/Shotcut/Controls"
    if not os.path.isdir(controls_dir):
        skip("Shotcut's QML modules are missing (Debian package shotcut-data)")
    folder = os.path.join(editors, "shotcut", "glimmerflight")
    meta = open(os.path.join(folder, "meta_frei0r.qml")).read()
    ui = open(os.path.join(folder, "ui_frei0r.qml")).read()
    if "mlt_service: '%s'" % SERVICE not in meta:
        fail("the metadata does not name %s" % SERVICE)
    qml = re.search(r"qml: '([^']+)'", meta)
    if not qml or not os.path.isfile(os.path.join(folder, qml.group(1))):
        fail("the metadata's panel is not in the folder")
    # Every Shotcut control the panel uses is one Shotcut ships.
    for used in sorted(set(re.findall(r"^\s*Shotcut\.([A-Z][A-Za-z]+)\s*\{", ui, re.M))):
        if not os.path.isfile(os.path.join(controls_dir, used + ".qml")):
            fail("Shotcut has no control %s" % used)
    # One keyframe parameter and one slider per module control, by index.
    controls = module_controls()
    props = re.findall(r"property: '(\d+)'", meta)
    if props != [str(i) for i in range(len(controls))]:
        fail("keyframe parameters %s for %d controls" % (props, len(controls)))
    labels = re.findall(r"text: qsTr\('([^']+)'\)", ui)
    if labels[1:] != controls:
        fail("panel labels %s, the module has %s" % (labels[1:], controls))
    if len(re.findall(r"Shotcut\.SliderSpinner", ui)) != len(controls):
        fail("not one slider per control")
    lint = shutil.which("qmllint")
    if lint:
        env = dict(os.environ, QT_SELECT="qt5")
        for f in ("meta_frei0r.qml", "ui_frei0r.qml"):
            r = subprocess.run([lint, os.path.join(folder, f)], env=env, capture_output=True, text=True,
                               stdin=subprocess.DEVNULL)
            if r.returncode != 0:
                fail("qmllint refuses %s: %s%s" % (f, r.stdout, r.stderr))
        print("shotcut: qmllint accepts both files")
    else:
        print("shotcut: qmllint is not installed (Debian package qtdeclarative5-dev-tools), syntax not checked")
    print("shotcut: %d controls, only Shotcut's own controls used" % len(controls))


def check_flowblade():
    shipped = "/usr/share/flowblade/Flowblade/res/filters/filters.xml"
    if not os.path.isfile(shipped):
        skip("Flowblade's filter file is missing (Debian package flowblade)")
    ours = os.path.join(editors, "flowblade", "glimmerflight_filter.xml")
    node = xml.dom.minidom.parse(ours).documentElement
    if node.tagName != "filter" or node.getAttribute("id") != SERVICE:
        fail("the entry is not <filter id=%r>" % SERVICE)
    theirs = xml.dom.minidom.parse(shipped)
    groups = set(g.firstChild.data.strip() for g in theirs.getElementsByTagName("group") if g.firstChild)
    group = node.getElementsByTagName("group")[0].firstChild.data.strip()
    if group not in groups:
        fail("group %r is none of Flowblade's %s" % (group, sorted(groups)))
    keys = set()
    for p in theirs.getElementsByTagName("property"):
        keys.update(kv.split("=", 1)[0] for kv in p.getAttribute("args").split())
    props = node.getElementsByTagName("property")
    names = [p.getAttribute("name") for p in props]
    if names != module_controls():
        fail("properties %s, the module has %s" % (names, module_controls()))
    for p in props:
        args = p.getAttribute("args")
        if "  " in args:
            fail("%s: two spaces in args, which Flowblade cannot read" % p.getAttribute("name"))
        extra = set(kv.split("=", 1)[0] for kv in args.split()) - keys
        if extra:
            fail("%s: args keys Flowblade does not use: %s" % (p.getAttribute("name"), sorted(extra)))
    print("flowblade: %d properties with Flowblade's own keys, group %s" % (len(props), group))


{"kdenlive": check_kdenlive, "shotcut": check_shotcut, "flowblade": check_flowblade}[case]()
