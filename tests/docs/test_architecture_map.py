"""docs/architecture.md against the code, so that a false map fails here, not in a newcomer's hands.

- The road of one announcement: every file it names exists, and every function, method or type
  that it names after a file is DEFINED in that file or in the header of the same name beside it
  (a call there is not enough). Definitions come from Universal Ctags (`ctags`, Debian's
  universal-ctags), with their line ranges.
- The road's order: from one step to the next, the first function that the next step names is
  mentioned in the body of a function that the step before names, and in a chain `A` → `B`, `B`
  is mentioned in the body of a function named before it in the step. Reversed steps fail.
- The road's figures (packet sizes, the command, the port, the wait, the batch) are read from the
  code, and a figure that no rule here reads fails.
- Every row of "Bounds, and where they are kept": the constants of its last column exist where it
  says, and their values are the figures of its value column. Rows or figures that cannot be read
  mechanically are listed below, each with its reason.

The map read is docs/architecture.md, or the file that ARCHITECTURE_MAP or `--map PATH` names
(to try a changed copy: ARCHITECTURE_MAP=/tmp/map.md python3 tests/docs/test_architecture_map.py).
"""
import functools
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MAP = os.environ.get("ARCHITECTURE_MAP") or os.path.join(ROOT, "docs", "architecture.md")
ROAD = "## The road of one announcement"
BOUNDS = "## Bounds, and where they are kept"
# Where a path of the map is read from: the library's sources, the client's, or the repository's root.
PLACES = ("src", "tools/tintcheck", "")
SOURCES = ("src", "tools")
PATH = re.compile(r"^[\w/.-]+\.(?:cpp|h|inc)$")
FUNCTION_KINDS = {"function"}
TYPE_KINDS = {"class", "struct", "union", "enum", "typedef"}
CONSTANT_KINDS = {"member", "variable", "enumerator", "local"}

# Steps whose first function is not mentioned in a function of the step before: step → why.
# None today; a step added here must say why its call is not direct.
ROAD_ORDER_EXCEPTIONS = {}


# --- the code, through ctags ---------------------------------------------------------------------

@functools.lru_cache(maxsize=None)
def tags():
    ctags = shutil.which("ctags")
    if ctags is None:
        raise AssertionError("ctags is not installed: Universal Ctags, Debian's universal-ctags")
    out = subprocess.run([ctags, "--output-format=json", "--fields=+neKSz", "--kinds-c++=+p", "--languages=C++",
                          "--langmap=C++:+.inc", "-R", "-f", "-", *SOURCES],
                         cwd=ROOT, check=True, capture_output=True, text=True).stdout
    found = []
    for line in out.splitlines():
        tag = json.loads(line)
        if tag.get("_type") == "tag":
            found.append(tag)
    return found


def owner_of(tag):
    """The last part of a tag's scope: its class or namespace."""
    return tag.get("scope", "").rpartition("::")[2]


@functools.lru_cache(maxsize=None)
def lines_of(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as text:
        return text.read().split("\n")


def without_comments(text):
    text = re.sub(r"/\*[\s\S]*?\*/", " ", text)
    return re.sub(r"//[^\n]*", " ", text)


def body(tag):
    """The text of a definition, from its first line to its last, without comments."""
    lines = lines_of(tag["path"])
    return without_comments("\n".join(lines[tag["line"] - 1:tag.get("end", tag["line"])]))


def same_stem_header(path):
    return os.path.splitext(path)[0] + ".h"


def split_name(word):
    """`Owner::Name(args)` → ("Owner", "Name", had parentheses, had arguments)."""
    match = re.fullmatch(r"((?:\w+::)*)(~?\w+)(\((.*)\))?", word)
    if not match:
        return None
    owner = match.group(1).rstrip(":").rpartition("::")[2]
    return owner, match.group(2), match.group(3) is not None, bool((match.group(4) or "").strip())


def definitions(path, owner, name):
    """Where `owner::name` is defined in `path` or its header: functions, types or constants."""
    places = {path, same_stem_header(path)}
    found = [t for t in tags() if t["name"] == name and t["path"] in places and (not owner or owner_of(t) == owner)]
    defined = [t for t in found if t["kind"] in FUNCTION_KINDS | TYPE_KINDS | CONSTANT_KINDS]
    if defined:
        return defined
    # A declaration with no body anywhere (pure virtual, defaulted) counts in the header.
    anywhere = [t for t in tags() if t["name"] == name and (not owner or owner_of(t) == owner)
                and t["kind"] in FUNCTION_KINDS]
    return [] if anywhere else [t for t in found if t["kind"] == "prototype"]


def constant(owner, name, hint=None):
    """The tags of a constant `owner::name` (or a function), in the file whose path ends with `hint`."""
    found = [t for t in tags() if t["name"] == name and t["kind"] in CONSTANT_KINDS | {"function"}
             and (not owner or owner_of(t) == owner)]
    if not found:
        found = missed_constant(owner, name)
    if hint:
        found = [t for t in found if t["path"].endswith(hint)]
    found = [t for t in found if t["kind"] != "local" or not owner]
    return found


def missed_constant(owner, name):
    """Ctags 5.9 passes over a constant whose initializer has braces before an operator
    (`std::size_t{1} << 20`): look for it inside its owner's definition."""
    found = []
    for tag in tags():
        if tag["kind"] not in TYPE_KINDS | {"namespace"} or (owner and tag["name"] != owner):
            continue
        if not owner and tag["kind"] != "namespace":
            continue
        lines = lines_of(tag["path"])
        last = tag.get("end", len(lines))
        for number in range(tag["line"], last + 1):
            if re.search(rf"\bconstexpr\b[^;=]*\b{name}\s*[={{]", lines[number - 1]):
                found.append({"name": name, "path": tag["path"], "line": number, "end": number, "kind": "member",
                              "scope": tag.get("scope", "") + "::" + tag["name"]})
    return [dict(t) for t in {(t["path"], t["line"]): t for t in found}.values()]


# --- values of constants -------------------------------------------------------------------------

DURATION_MS = {"milliseconds": 1, "seconds": 1000, "minutes": 60000, "hours": 3600000}


class Value:
    """A constant's value: a number, and whether it is a duration (then in milliseconds)."""

    def __init__(self, number, duration):
        self.number, self.duration = number, duration

    def __eq__(self, other):
        return self.duration == other.duration and abs(self.number - other.number) < 1e-9

    def __repr__(self):
        return f"{self.number:g} ms" if self.duration else f"{self.number:g}"


def declaration(tag):
    """A constant's declaration, from its line to the semicolon that ends it."""
    lines = lines_of(tag["path"])
    text = ""
    for line in lines[tag["line"] - 1:]:
        text += without_comments(line) + " "
        if ";" in line:
            break
    return text.split(";", 1)[0]


def value_of(tag, seen=()):
    """Evaluate a constant's initializer: integers, shifts, products, std::chrono durations and
    other constants by name."""
    text = declaration(tag)
    name = tag["name"]
    if tag["kind"] == "enumerator":
        match = re.search(rf"\b{name}\s*=\s*([^,}}]+)", text)
        return Value(evaluate(match.group(1), tag, seen), False)
    declared = re.search(rf"(.*)\b{name}\s*(?:=\s*(.+)|\{{(.*)\}})\s*$", text.strip())
    if not declared:
        raise AssertionError(f"{tag['path']}:{tag['line']}: cannot read the value of {name}")
    kind, initializer = declared.group(1), declared.group(2) or declared.group(3)
    unit = re.search(r"std::chrono::(\w+)", kind)
    duration = bool(unit) or "duration" in kind
    if name.endswith("Milliseconds"):  # a plain integer that counts milliseconds
        duration = True
    scale = DURATION_MS.get(unit.group(1), 1) if unit else 1
    number = evaluate(initializer, tag, seen)
    if isinstance(number, Value):
        return number
    return Value(number * scale, duration)


def evaluate(expression, tag, seen):
    expression = expression.strip()
    chrono = re.fullmatch(r"std::chrono::(\w+)\s*[({](.+)[)}]", expression)
    if chrono:
        return Value(evaluate(chrono.group(2), tag, seen) * DURATION_MS[chrono.group(1)], True)
    expression = re.sub(r"std::(?:size_t|int32_t|uint32_t|int64_t)\{(\w+)\}", r"\1", expression)
    expression = re.sub(r"static_cast<[^>]+>\((\w+)\)", r"\1", expression)

    def name_value(match):
        owner, name = match.group(1), match.group(2)
        owner = (owner or "").rstrip(":").rpartition("::")[2] or owner_of(tag)
        if (owner, name) in seen:
            raise AssertionError(f"{name} refers to itself")
        found = constant(owner, name) or constant(None, name, tag["path"])
        found = [t for t in found if t["kind"] != "function"]
        if len(found) < 1:
            raise AssertionError(f"{tag['path']}:{tag['line']}: cannot find {owner}::{name}")
        value = value_of(found[0], seen + ((owner, name),))
        return repr(value.number)

    expression = re.sub(r"((?:\w+::)*)\b(k[A-Z]\w*)", name_value, expression)
    if not re.fullmatch(r"[\d\s.+\-*/()<>eE]+", expression):
        raise AssertionError(f"{tag['path']}:{tag['line']}: cannot read `{expression}`")
    result = eval(expression, {"__builtins__": {}})  # digits and operators only, checked above
    return result


# --- the map --------------------------------------------------------------------------------------

def map_text():
    with open(MAP, encoding="utf-8") as text:
        return text.read()


def section(title):
    text = map_text()
    if title not in text:
        raise AssertionError(f"the map has no section {title!r}")
    return text.split(title, 1)[1].split("\n## ", 1)[0]


def road_text():
    """The road's section without its steps' numbers, where the figures are read."""
    return re.sub(r"\s+", " ", re.sub(r"(?m)^\d+\. ", "", section(ROAD)))


def road():
    """The numbered steps of the road: (number, text)."""
    steps = re.split(r"\n(?=\d+\. )", section(ROAD))
    return [(int(step.split(".", 1)[0]), step.split(".", 1)[1]) for step in steps if re.match(r"\d+\. ", step)]


def located(path):
    for place in PLACES:
        candidate = os.path.normpath(os.path.join(place, path))
        if os.path.isfile(os.path.join(ROOT, candidate)):
            return candidate
    return None


class Named:
    """A name of the road, the file it was named after, and its definitions there."""

    def __init__(self, word, path, found, arrow):
        self.word, self.path, self.found, self.arrow = word, path, found, arrow

    @property
    def functions(self):
        return [t for t in self.found if t["kind"] in FUNCTION_KINDS]

    @property
    def name(self):
        return split_name(self.word)[1]


def names_of(text):
    """The names of a step as written after a file, each with the file and whether an arrow comes
    before it; names written as calls with arguments (`DoEvents(100)`) are text, not definitions."""
    named, path, arrow, after_path = [], None, False, False
    for match in re.finditer(r"`([^`]+)`|(→)", text):
        if match.group(2):
            arrow = True
            continue
        word = match.group(1)
        if PATH.match(word):
            path = located(word)
            if path is None:
                raise AssertionError(f"{word} does not exist")
            after_path = True
            continue
        parts = split_name(word)
        if parts and path:
            owner, name, parens, arguments = parts
            # A plain name is a definition only right after a header: `platform/x.h` `Type`.
            checked = "::" in word or (parens and not arguments) or (after_path and path.endswith(".h"))
            if checked:
                named.append(Named(word, path, definitions(path, owner, name), arrow))
        arrow, after_path = False, False
    return named


# --- figures --------------------------------------------------------------------------------------

UNIT = {"bytes": ("bytes", 1), "KiB": ("bytes", 1024), "MiB": ("bytes", 1 << 20),
        "ms": ("ms", 1), "s": ("ms", 1000), "min": ("ms", 60000), "h": ("ms", 3600000)}
FIGURE = re.compile(r"(?<![\w.-])(-?\d[\d,]*(?:\.\d+)?)(?:\s*(bytes|KiB|MiB|ms|s|min|h)\b)?"
                    r"|\b(once a second|twice)\b")
WORDS = {"once a second": Value(1000, True), "twice": Value(2, False)}


def figures(text):
    """The figures of a text, each as (its words, Value)."""
    found = []
    for match in FIGURE.finditer(text):
        if match.group(3):
            found.append((match.group(0), WORDS[match.group(3)]))
            continue
        number = float(match.group(1).replace(",", ""))
        kind, scale = UNIT.get(match.group(2), ("count", 1))
        found.append((match.group(0).strip(), Value(number * scale, kind == "ms")))
    return found


def one_constant(owner, name, hint=None):
    found = [t for t in constant(owner, name, hint) if t["kind"] != "function"]
    where = f" in {hint}" if hint else ""
    if len(found) != 1:
        raise AssertionError(f"{owner + '::' if owner else ''}{name}{where}: "
                             f"{'not found' if not found else 'found ' + str(len(found)) + ' times'}")
    return found[0]


def function(owner, name):
    found = [t for t in tags() if t["name"] == name and t["kind"] in FUNCTION_KINDS
             and (owner_of(t) == owner or (not owner and owner_of(t).startswith("__anon")))]
    if not found:
        raise AssertionError(f"{owner}::{name} is not defined")
    return found[0]


def string_of(tag):
    """The text of a string constant."""
    match = re.search(r'=\s*"((?:[^"\\]|\\.)*)"', declaration(tag))
    if not match:
        raise AssertionError(f"{tag['path']}:{tag['line']}: {tag['name']} is no string")
    return match.group(1)


def number(owner, name, hint=None):
    return value_of(one_constant(owner, name, hint))


def mentions(tag, pattern):
    return re.search(pattern, body(tag)) is not None


def data_sent_with(command):
    """The data that the code sends with `command`, when every send of it names the same."""
    sent = set()
    for tag in tags():
        if tag["kind"] in FUNCTION_KINDS and tag["path"].startswith("src/"):
            sent.update(re.findall(rf"Send\w*\((?:[\w>-]+, )?{command}, ([^)]+)\)", body(tag)))
    if len(sent) != 1:
        raise AssertionError(f"{command} is sent with {sorted(sent) or 'nothing'}")
    data = sent.pop()
    if data == "{}":
        return ""
    return string_of(one_constant(None, data))


# --- the road's figures ---------------------------------------------------------------------------
# Each rule: a pattern of the road's text, and for each of its groups the value the code gives.
# A figure of the road that no rule reads fails: a new figure needs a rule here.

def member_join_size():
    return Value(number(None, "kPacketHeaderSize").number + len(data_sent_with("kMemberJoin")), False)


def greeting_size():
    event = function("MyAutoDiscovery", "Event_MemberJoined")
    if not mentions(event, r"ReplyToSender\(kGreetingCommand, kGreetingData\)"):
        raise AssertionError("MyAutoDiscovery::Event_MemberJoined does not answer with the greeting")
    return Value(number(None, "kPacketHeaderSize").number + len(string_of(one_constant(None, "kGreetingData"))),
                 False)


def event_loop_slice():
    if not mentions(function("App", "Event_Run"), r"DoEvents\(kEventLoopSliceMilliseconds\)"):
        raise AssertionError("App::Event_Run does not call DoEvents(kEventLoopSliceMilliseconds)")
    return number(None, "kEventLoopSliceMilliseconds", "agent/app.cpp")


def counted(value):
    return Value(value.number, False)


def greeting_command():
    return number(None, "kGreetingCommand")


def greeting_data():
    return string_of(one_constant(None, "kGreetingData"))


def thirty_two_bits():
    append = [t for t in tags() if t["name"] == "Append" and owner_of(t) == "SenderBuffers"
              and t["kind"] == "prototype" and "std::uint32_t address" in t.get("signature", "")]
    if not append:
        raise AssertionError("SenderBuffers::Append takes no 32-bit address")
    return Value(32, False)


def step_naming(word):
    steps = [number for number, text in road() if f"`{word}`" in text]
    if len(steps) != 1:
        raise AssertionError(f"{word} is named in steps {steps}")
    return Value(steps[0], False)


ROAD_FIGURES = [
    (r"`MemberJoin` \((\d+) bytes: length (\d+), command (-\d+)\)",
     lambda: [member_join_size(), member_join_size(), number(None, "kMemberJoin")]),
    (r"`DoEvents\((\d+)\)`", lambda: [counted(event_loop_slice())]),
    (r"waits (\d+ ms) in `Reactor::Turn`", lambda: [event_loop_slice()]),
    (r"up to (\d+) datagrams from each socket", lambda: [number("Reactor", "kBatch")]),
    (r"`recvmmsg` for up to (\d+) datagrams", lambda: [number("os", "kLargestBatch")]),
    (r"the (\d+)-bit address under the keyed hash", lambda: [thirty_two_bits()]),
    (r"(-\d+) appends the sender", lambda: [number(None, "kMemberJoin")]),
    (r'`AutoDiscovery::ReplyToSender\((-?\d+), "\w*"\)`', lambda: [greeting_command()]),
    (r'`SendMessageTo\(sender, (-?\d+), "\w*"\)`', lambda: [greeting_command()]),
    (r"`CreatePacket\(\)` \((\d+) bytes\)", lambda: [greeting_size()]),
    (r"to the member's port (\d+)", lambda: [number(None, "kDiscoveryPort")]),
    (r"the events come as in step (\d+)", lambda: [step_naming("SocketCore::Notify")]),
]
# The greeting's data, written in quotes on the road.
ROAD_TEXTS = [
    (r'`AutoDiscovery::ReplyToSender\(-?\d+, "(\w*)"\)`', greeting_data),
    (r'`SendMessageTo\(sender, -?\d+, "(\w*)"\)`', greeting_data),
]


# --- the bounds table ------------------------------------------------------------------------------

def bound_rows():
    rows = []
    for line in section(BOUNDS).splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) != 3 or cells[0] in ("bound", "") or set(cells[0]) <= set("-"):
            continue
        rows.append(cells)
    return rows


def constants_of(cell):
    """The constants of a bounds row's last cell, in order: (owner, name, hint). A path in
    parentheses says where the constants before it of the same owner are."""
    named = []
    for match in re.finditer(r"\(`([\w/.-]+\.(?:h|cpp))`\)|`([^`]+)`", cell):
        if match.group(1):
            owner = named[-1][0] if named else None
            for i in range(len(named) - 1, -1, -1):
                if named[i][0] != owner or named[i][2]:
                    break
                named[i] = (named[i][0], named[i][1], match.group(1))
            continue
        word = match.group(2)
        if PATH.match(word):
            named.append((None, word, "path"))
            continue
        owner, _, name = word.rpartition("::")
        if not owner and named and re.match(r"k[A-Z]", name) and named[-1][0]:
            owner = named[-1][0]  # `Owner::kA`, `kB`: kB is Owner's too
        named.append((owner.rpartition("::")[2] or None, name, None))
    return named


def watchdog_figures():
    period = function("Supervisor", "WatchdogPeriod")
    longest = re.search(r"std::chrono::(\w+)\((\d+)\)", body(period))
    alive = [t for t in tags() if t["name"] == "Alive" and owner_of(t) == "Supervisor" and t["kind"] == "function"
             and mentions(t, r"period / 2")]
    if not longest or not alive:
        raise AssertionError("Supervisor: no longest period, or no half period, in the code")
    return [Value(2, False), Value(int(longest.group(2)) * DURATION_MS[longest.group(1)], True)]


def batch_space_figures():
    space = function("", "BatchSpace")
    made = re.search(r"<char\[\]>\((.+?)\);", body(space))
    if not made:
        raise AssertionError("BatchSpace makes no room that this check can read")
    size = evaluate(made.group(1), space, ())
    slots = number("os", "kLargestBatch").number
    return [Value(size, False), Value(slots * PAGE, False)]


def agent_pass_figures():
    polls = re.search(r"PollSources\((\d+),", body(function("Reactor", "Pass")))
    if not polls:
        raise AssertionError("Reactor::Pass polls its sockets in no way this check can read")
    return [Value(int(polls.group(1)), False), event_loop_slice()]


# The system's page: small datagrams take one each in the batch's room. Not the code's constant.
PAGE = 4096

# Rows whose figures are no constants of their own: start of the bound → (why, the figures read).
ROW_CHECKS = {
    "the agent's pass": ("one datagram per socket is Reactor::Pass's call of PollSources",
                         agent_pass_figures),
    "the watchdog told": ("the figures are in Supervisor::WatchdogPeriod and Supervisor::Alive (half the period)",
                          watchdog_figures),
    "room for one such batch": ("BatchSpace is a function: its room is os::kLargestBatch slots of "
                                "os::kLargestDatagram; a small datagram's slot takes one page of the system",
                                batch_space_figures),
}
# Figures of a row that no constant holds: (start of the bound, figure) → why.
BOUND_FIGURE_EXCEPTIONS = {
    ("a member's receive buffer", "4 MiB"): "Linux counts twice the size asked (socket(7), SO_RCVBUF)",
}
# Figures in a row's bound (its first cell), and the constants they are.
BOUND_TEXT_FIGURES = {
    ("a member's receive buffer", "1,000"): lambda: number(None, "kFleetSize"),
    ("the client's receive buffer", "4,096"): lambda: number("AutoDiscovery", "kMemberListLimit"),
}
# Rows not read at all: start of the bound → why.
BOUND_ROW_EXCEPTIONS = {
    "`serve`: connections": "the map names only the file; the figures are in the README, not here",
}


def row_key(bound, table):
    return next((key for key in table if bound.startswith(key)), None)


class ArchitectureMapTest(unittest.TestCase):
    def test_the_road_names_files_and_functions_where_they_are_defined(self):
        steps = road()
        self.assertGreater(len(steps), 5, "the road was not found in the map")
        checked = 0
        for number, text in steps:
            for named in names_of(text):
                with self.subTest(step=number, name=named.word):
                    self.assertTrue(named.found, f"step {number}: {named.word} is not defined in {named.path} "
                                                 f"or {same_stem_header(named.path)}")
                checked += 1
        self.assertGreater(checked, 20)

    def test_the_road_goes_from_each_step_to_the_next(self):
        steps = [(number, names_of(text)) for number, text in road()]
        steps = [(number, [n for n in named if n.functions]) for number, named in steps]
        steps = [(number, named) for number, named in steps if named]
        for (before, called), (number, named) in zip(steps, steps[1:]):
            with self.subTest(step=number):
                if number in ROAD_ORDER_EXCEPTIONS:
                    continue
                bodies = [body(t) for n in called for t in n.functions]
                first = named[0]
                self.assertTrue(any(re.search(rf"\b{first.name}\b", text) for text in bodies),
                                f"step {number}: {first.word} is called by none of "
                                f"{', '.join(n.word for n in called)} (step {before})")
        for number, named in steps:
            for i, later in enumerate(named):
                if not later.arrow:
                    continue
                with self.subTest(step=number, name=later.word):
                    bodies = [body(t) for n in named[:i] for t in n.functions]
                    self.assertTrue(any(re.search(rf"\b{later.name}\b", text) for text in bodies),
                                    f"step {number}: → {later.word}, but none of "
                                    f"{', '.join(n.word for n in named[:i])} calls it")

    def test_the_figures_of_the_road_are_the_code_s(self):
        text = road_text()
        read = []
        for pattern, values in ROAD_FIGURES:
            matches = list(re.finditer(pattern, text))
            with self.subTest(rule=pattern):
                self.assertTrue(matches, f"the road no longer says {pattern!r}: change the rule with the map")
            for match in matches:
                expected = values()
                for group, value in enumerate(expected, 1):
                    (written, figure), = figures(match.group(group))
                    with self.subTest(figure=match.group(0)):
                        self.assertEqual(figure, value, f"the road says {written} in {match.group(0)!r}; "
                                                        f"the code says {value}")
                    read.append(match.span(group))
        for pattern, value in ROAD_TEXTS:
            for match in re.finditer(pattern, text):
                self.assertEqual(match.group(1), value(), f"the road says {match.group(0)}")
        for match in FIGURE.finditer(text):
            with self.subTest(figure=match.group(0)):
                self.assertTrue(any(start <= match.start() < end for start, end in read),
                                f"the road says {match.group(0)!r} ({text[max(0, match.start() - 40):match.end() + 20]!r}), "
                                f"which no rule of this check reads from the code")

    def test_the_bounds_are_the_code_s(self):
        rows = bound_rows()
        self.assertGreater(len(rows), 15, "the bounds table was not found")
        for bound, value, where in rows:
            for words, figure in figures(bound):
                with self.subTest(bound=bound, figure=words):
                    key = row_key(bound, dict.fromkeys(k for k, _ in BOUND_TEXT_FIGURES))
                    reader = BOUND_TEXT_FIGURES.get((key, words))
                    self.assertIsNotNone(reader, f"{bound!r} says {words}, which no rule of this check reads")
                    self.assertEqual(figure, reader(), f"{bound!r} says {words}; the code says {reader()}")
            with self.subTest(bound=bound):
                if row_key(bound, BOUND_ROW_EXCEPTIONS):
                    for _, path, kind in constants_of(where):
                        self.assertTrue(kind != "path" or located(path), f"{path} does not exist")
                    continue
                named = constants_of(where)
                self.assertTrue(named, f"the row {bound!r} names no constant")
                written = [(words, figure) for words, figure in figures(value)
                           if (row_key(bound, dict.fromkeys(k for k, _ in BOUND_FIGURE_EXCEPTIONS)), words)
                           not in BOUND_FIGURE_EXCEPTIONS]
                key = row_key(bound, ROW_CHECKS)
                if key:
                    for owner, name, hint in named:  # what the row names exists
                        self.assertTrue(constant(owner, name, hint), f"{owner}::{name} is not in the code")
                    expected = ROW_CHECKS[key][1]()
                else:
                    values = [value_of(one_constant(owner, name, hint)) for owner, name, hint in named]
                    expected = values if len(written) != 1 else [values[0]] * len(values)
                    if len(written) == 1:
                        self.assertTrue(all(v == values[0] for v in values),
                                        f"{bound!r}: {written[0][0]}, but the constants are {values}")
                        expected = values[:1]
                self.assertEqual(len(written), len(expected),
                                 f"{bound!r}: the figures {[w for w, _ in written]} do not pair with {expected}")
                for (words, figure), code in zip(written, expected):
                    self.assertEqual(figure, code, f"{bound!r}: the map says {words}, the code {code}")


if __name__ == "__main__":
    if "--map" in sys.argv:
        at = sys.argv.index("--map")
        MAP = os.path.abspath(sys.argv[at + 1])
        del sys.argv[at:at + 2]
    unittest.main(verbosity=2)
