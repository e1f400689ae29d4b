#!/usr/bin/python3
"""Reads a melody back from pictures of its score, so that tests can tell whether a picture shows
the notes it should, whoever engraved it.

The pictures hold one treble staff a system, systems top to bottom, black (or one coloured note)
on white or on a transparent ground, at about 100 to 300 dpi (130 and up for our own PDF, whose
staff lines are thinner than a pixel below that, so that no row of them is dark enough). A note
marked by a coloured box behind it, as a sounding note is, reads as ink. Every measure is taken in staff
spaces, found from the distance between the staff lines, so that one set of numbers serves every
resolution and every engraver; and the picture is first scaled to 10 to 20 pixels a space:

  1. staves: five long, thin, equally spaced horizontal lines;
  2. the lines (and the ledger lines) are wiped out, except where something crosses them, so that
     what remains is heads, stems, beams, flags, clefs, digits and rests;
  3. heads: a filled head is what survives an opening (an erosion and a dilation) by a square of
     two thirds of a space, which stems, beams, lines and flags are too thin to survive; a hollow
     head is a hole of the right size and shape, enclosed by a thin ring (sought in the picture
     with its lines, which close the ring of a head that touches them);
  4. each head's stem is the long vertical run beside it; the beams or flags at the stem's far end
     are counted in columns just beside the stem;
  5. a head's staff position (half spaces above the bottom line) gives its pitch, the head and
     what hangs on the stem give its value.

Things that are not notes are told apart by what they lack: the clef is the first tall shape of
each system; a time signature's digits and the rests have no stem, and a hole beside them is no
head; text above or below the staff is outside the rows where heads can be, and a part's name
before it outside the lines. Rests and bar lines are not reported.

As a module: read_score(paths) -> [(midi_pitch, ticks), ...], the pages given in their order;
read_notes(paths) -> [Note, ...] with each head's page, place and whether it is coloured; and
mismatch(expected, read) -> None or a sentence saying where they differ. As a command:
score_reader.py IMAGE... prints [[pitch, ticks], ...] as JSON.
"""
import json
import sys
from dataclasses import dataclass

import numpy as np
from PIL import Image, ImageChops

# Ticks at 16 a quarter note, by the number of beams or flags on a filled head's stem.
TICKS_BY_BEAMS = {0: 16, 1: 8, 2: 4}
WHOLE, HALF = 64, 32
# Semitones above C of each step of the C major scale.
SCALE_STEPS = [0, 2, 4, 5, 7, 9, 11]


@dataclass
class Staff:
    lines: list  # centre row of each of the five lines, top to bottom
    bands: list  # (first row, last row) of each line
    left: int  # first and last column of the lines
    right: int
    space: float  # distance between two lines, in pixels
    thickness: int  # of a line, in pixels

    @property
    def top(self):
        return self.lines[0]

    @property
    def bottom(self):
        return self.lines[4]


@dataclass
class Note:
    pitch: int  # MIDI
    ticks: int  # 16 a quarter note
    page: int = 0  # index in the paths given
    x: float = 0.0  # centre of the head, in pixels of the picture as it was read
    y: float = 0.0
    coloured: bool = False  # drawn in a colour, not in black or grey


def load_darkness(path):
    """How dark each pixel is, 0 (white) to 255, and how coloured (the spread of its channels).
    A transparent ground counts as white, and colour counts by its darkest channel, so that a
    red or blue note is as dark as a black one."""
    with Image.open(path) as image:
        red, green, blue, alpha = image.convert("RGBA").split()
    darkest = ImageChops.darker(ImageChops.darker(red, green), blue)
    lightest = ImageChops.lighter(ImageChops.lighter(red, green), blue)
    darkness = ImageChops.multiply(ImageChops.invert(darkest), alpha)
    colour = ImageChops.multiply(ImageChops.subtract(lightest, darkest), alpha)
    return np.asarray(darkness), np.asarray(colour)


def ink_of(darkness):
    """Where there is ink. A thin line drawn across two rows of pixels leaves each row only
    partly dark, so a little over a third of full darkness counts."""
    return darkness > 90


def rescaled(darkness, space):
    """The picture at a scale where a staff space is 10 to 20 pixels: a finer one costs time
    and tells nothing more; a coarser one is enlarged, so that a head's small hole survives
    the threshold between ink and ground."""
    image = Image.fromarray(darkness)
    if space >= 20:
        return np.asarray(image.reduce(int(space // 10)))
    if space < 10:
        return np.asarray(image.resize((image.width * 2, image.height * 2),
                                       Image.Resampling.BICUBIC))
    return darkness


def runs(mask):
    """Horizontal runs of True in a 2-D mask, as arrays (row, first column, end column)."""
    padded = np.zeros((mask.shape[0], mask.shape[1] + 2), dtype=np.int8)
    padded[:, 1:-1] = mask
    edges = np.diff(padded, axis=1)
    start_rows, starts = np.nonzero(edges == 1)
    _, ends = np.nonzero(edges == -1)
    return start_rows, starts, ends


def label(mask, diagonals=True):
    """Connected parts of a mask, by unions of its horizontal runs: returns an image of labels
    (0 outside the mask, 1... inside) and each part's bounding box (top, bottom, left, right;
    inclusive) indexed by label - 1. Ink joins at corners; a hole's ground must not, or it would
    leak out between two diagonal pixels of a ring."""
    touch = 0 if diagonals else 1
    rows, starts, ends = runs(mask)
    parent = list(range(len(rows)))

    def root(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    # Runs come row by row; walk the runs of each row against those of the row above.
    row_first = np.searchsorted(rows, np.arange(mask.shape[0] + 1))
    for r in range(1, mask.shape[0]):
        a, a_end = row_first[r - 1], row_first[r]
        b, b_end = row_first[r], row_first[r + 1]
        while a < a_end and b < b_end:
            if starts[a] + touch <= ends[b] and starts[b] + touch <= ends[a]:
                ra, rb = root(a), root(b)
                if ra != rb:
                    parent[max(ra, rb)] = min(ra, rb)
            if ends[a] < ends[b]:
                a += 1
            else:
                b += 1
    labels = np.zeros(mask.shape, dtype=np.int32)
    roots = {}
    boxes = []
    for i in range(len(rows)):
        r = root(i)
        if r not in roots:
            roots[r] = len(boxes) + 1
            boxes.append([rows[i], rows[i], starts[i], ends[i] - 1])
        n = roots[r]
        box = boxes[n - 1]
        box[1] = rows[i]
        box[2] = min(box[2], starts[i])
        box[3] = max(box[3], ends[i] - 1)
        labels[rows[i], starts[i]:ends[i]] = n
    return labels, boxes


def longest_runs(mask):
    """Length of the longest horizontal run in each row."""
    rows, starts, ends = runs(mask)
    longest = np.zeros(mask.shape[0], dtype=np.int64)
    np.maximum.at(longest, rows, ends - starts)
    return longest


def find_staves(ink):
    """Every staff on the page, top to bottom: five lines long enough (a tenth of the page's
    width, so that a short last system counts), thin, and equally spaced."""
    longest = longest_runs(ink)
    candidate = longest >= ink.shape[1] // 10
    bands = []
    r = 0
    while r < len(candidate):
        if candidate[r]:
            first = r
            while r + 1 < len(candidate) and candidate[r + 1]:
                r += 1
            bands.append((first, r))
        r += 1
    if not bands:
        return []
    # A beam lying flat is long too, but several times thicker than a line.
    thickness = int(np.median([b - a + 1 for a, b in bands]))
    bands = [band for band in bands if band[1] - band[0] + 1 <= 2 * thickness + 1]
    centres = [(a + b) / 2 for a, b in bands]
    staves = []
    i = 0
    while i + 4 < len(bands):
        gaps = np.diff(centres[i:i + 5])
        space = gaps.mean()
        if space >= 3 * thickness and np.all(np.abs(gaps - space) <= max(2.0, 0.12 * space)):
            staff_bands = bands[i:i + 5]
            left, right = line_extent(ink, staff_bands)
            staves.append(Staff([round(c) for c in centres[i:i + 5]], staff_bands, left, right,
                                float(space), thickness))
            i += 5
        else:
            i += 1
    return staves


def line_extent(ink, bands):
    """First and last column where all five lines have ink."""
    on_all = np.ones(ink.shape[1], dtype=bool)
    for a, b in bands:
        on_all &= ink[a:b + 1].any(axis=0)
    columns = np.nonzero(on_all)[0]
    # The longest stretch of columns, so that a bar line's neighbourhood does not matter.
    breaks = np.nonzero(np.diff(columns) > 1)[0]
    pieces = np.split(columns, breaks + 1)
    longest = max(pieces, key=len)
    return int(longest[0]), int(longest[-1])


def wipe_thin_horizontal(ink, row, left, right, limit):
    """Clears, between left and right, every vertical run through row that is at most limit
    pixels long: a line, where nothing crosses it."""
    columns = slice(left, right + 1)
    through = ink[row, columns].copy()
    up = np.zeros(through.shape, dtype=np.int64)
    down = np.zeros(through.shape, dtype=np.int64)
    going_up = through.copy()
    going_down = through.copy()
    for k in range(1, limit + 1):
        if row - k >= 0:
            going_up &= ink[row - k, columns]
            up += going_up
        if row + k < ink.shape[0]:
            going_down &= ink[row + k, columns]
            down += going_down
    thin = through & (up + down + 1 <= limit)
    for k in range(-limit, limit + 1):
        r = row + k
        if 0 <= r < ink.shape[0]:
            inside = thin & (-up <= k) & (k <= down)
            ink[r, columns] &= ~inside


def wipe_lines(ink, staff):
    """The staff without its lines and ledger lines, where nothing crosses them."""
    s = staff.space
    limit = max(staff.thickness + 1, round(0.3 * s))
    # Ledger lines reach a little beyond the lines' ends when a note sits at either end.
    left = max(0, staff.left - round(s))
    right = min(ink.shape[1] - 1, staff.right + round(s))
    for line in staff.lines:
        wipe_thin_horizontal(ink, line, left, right, limit)
    for k in (1, 2):
        for expected in (staff.top - k * s, staff.bottom + k * s):
            row = round(expected)
            # Ledger lines fall on a whole pixel close to where the spacing puts them.
            near = [r for r in range(row - 1, row + 2) if 0 <= r < ink.shape[0]]
            if near:
                best = max(near, key=lambda r: int(ink[r, left:right + 1].sum()))
                wipe_thin_horizontal(ink, best, left, right, limit)


def box_sum(mask, height, width):
    """For each pixel, how much of the mask lies in the height x width box whose top left corner
    it is (0 where the box would leave the image)."""
    integral = np.zeros((mask.shape[0] + 1, mask.shape[1] + 1), dtype=np.int64)
    integral[1:, 1:] = mask.cumsum(axis=0).cumsum(axis=1)
    total = np.zeros(mask.shape, dtype=np.int64)
    h, w = mask.shape[0] - height + 1, mask.shape[1] - width + 1
    if h > 0 and w > 0:
        total[:h, :w] = (integral[height:, width:] - integral[:h, width:]
                         - integral[height:, :w] + integral[:h, :w])
    return total


def opening(mask, size):
    """What of the mask a size x size square can reach while staying inside the mask."""
    fits = box_sum(mask, size, size) == size * size
    return dilate_from_corners(fits, size)


def dilate_from_corners(corners, size):
    integral = np.zeros((corners.shape[0] + size, corners.shape[1] + size), dtype=np.int64)
    # Each corner covers the square below and to its right: mark +1/-1 at its corners and sum.
    ys, xs = np.nonzero(corners)
    np.add.at(integral, (ys, xs), 1)
    np.add.at(integral, (ys + size, xs), -1)
    np.add.at(integral, (ys, xs + size), -1)
    np.add.at(integral, (ys + size, xs + size), 1)
    covered = integral.cumsum(axis=0).cumsum(axis=1)
    return covered[:corners.shape[0], :corners.shape[1]] > 0


def vertical_run(ink, x, y):
    """First and last row of the vertical ink run through (x, y), or None."""
    column = ink[:, x]
    if not column[y]:
        return None
    top = y
    while top > 0 and column[top - 1]:
        top -= 1
    bottom = y
    while bottom + 1 < len(column) and column[bottom + 1]:
        bottom += 1
    return top, bottom


def find_stem(ink, s, box, cy):
    """The stem beside a head: (column, tip row, +1 down / -1 up), or None. A stem is the longest
    vertical run at the head's edges that reaches more than two spaces beyond the head's centre."""
    top, bottom, left, right = box
    best = None
    margin = max(2, round(0.3 * s))
    for x in range(max(0, left - margin), min(ink.shape[1], right + margin + 1)):
        # Each run of the column that passes near the head's centre: the ring of a hollow head
        # may stand apart from the stem in the column of both.
        y, end = round(cy - 0.4 * s), round(cy + 0.4 * s)
        while y <= end:
            run = vertical_run(ink, x, y)
            if run is None:
                y += 1
                continue
            for direction, reach in ((-1, cy - run[0]), (1, run[1] - cy)):
                if reach >= 2.2 * s and (best is None or reach > best[0]):
                    best = (reach, x, run[0] if direction < 0 else run[1], direction)
            y = run[1] + 1
    return None if best is None else best[1:]


def count_beams(ink, s, stem_x, tip, direction):
    """Beams or flags at a stem's far end: the most separate runs of ink seen in the columns just
    beside the stem, from the tip two spaces back towards the head (a second flag sits that far
    along). A run longer than a pair of beams is something upright, such as a bar line."""
    most = 0
    near, far = round(0.3 * s), round(0.9 * s)
    shortest = max(1, round(0.2 * s))
    rows = [tip - direction * k for k in range(round(-0.1 * s), round(2.2 * s))]
    rows = [r for r in rows if 0 <= r < ink.shape[0]]
    for side in (-1, 1):
        for offset in range(near, far + 1):
            x = stem_x + side * offset
            if not 0 <= x < ink.shape[1]:
                continue
            count = 0
            for first, last in column_runs(ink[rows, x]):
                top, bottom = vertical_run(ink, x, rows[first])
                length = last - first + 1
                if shortest <= length and bottom - top + 1 <= 1.6 * s:
                    count += 1
                    # Two beams whose gap a staff line fills look like one thick one.
                    if length >= 1.0 * s:
                        count += 1
            most = max(most, count)
    return most


def column_runs(values):
    """(first, last) index of each run of True."""
    found, start = [], None
    for k, filled in enumerate(list(values) + [False]):
        if filled and start is None:
            start = k
        elif not filled and start is not None:
            found.append((start, k - 1))
            start = None
    return found


@dataclass
class Hole:
    top: int
    bottom: int
    left: int
    right: int
    spans: dict  # row: (first column, last column) of the hole in that row

    def widest_row(self):
        return max(self.spans, key=lambda row: self.spans[row][1] - self.spans[row][0])

    def middle(self, row):
        first, last = self.spans[row]
        return (first + last) // 2


def holes_of(picture, s, line_gap):
    """Holes small enough to be inside a head; two holes one above the other with no more than
    line_gap rows between them are taken as one, the halves of a head that a line crosses."""
    labels, boxes = label(~picture, diagonals=False)
    found = []
    for n, (top, bottom, left, right) in enumerate(boxes, start=1):
        if right - left + 1 > 1.3 * s or bottom - top + 1 > 1.0 * s:
            continue
        if top == 0 or left == 0 or bottom == picture.shape[0] - 1 or right == picture.shape[1] - 1:
            continue  # the ground around everything
        mine = labels[top:bottom + 1, left:right + 1] == n
        spans = {}
        for k, row in enumerate(mine):
            columns = np.nonzero(row)[0]
            spans[top + k] = (left + int(columns[0]), left + int(columns[-1]))
        found.append(Hole(top, bottom, left, right, spans))
    found.sort(key=lambda hole: hole.top)
    joined = []
    for hole in found:
        upper = next((h for h in joined if 0 < hole.top - h.bottom <= line_gap + 1
                      and hole.left <= h.right and h.left <= hole.right), None)
        if upper is None:
            joined.append(hole)
            continue
        upper.bottom = hole.bottom
        upper.left, upper.right = min(upper.left, hole.left), max(upper.right, hole.right)
        upper.spans.update(hole.spans)
    return joined


def head_holes(picture, s, line_gap, highest, lowest):
    """Holes that can be the inside of a hollow head: (cx, cy, Hole) each.

    The picture keeps its lines: wiping them would open the ring of a head that touches them.
    A head's hole is an ellipse, narrow at its top and bottom rows and enclosed by a thin ring
    that a stem touches at one point at most. Other holes are not: the gap between two beams
    has thick walls, the gap between two stems or bar lines upright ones, and the space between
    two lines that a stem and its flag close has the stem all along one side."""
    found = []

    def upright(x, row):
        """Whether the ink at (x, row) is part of a stem or bar line."""
        run = vertical_run(picture, x, row)
        return run is not None and run[1] - run[0] + 1 > 1.6 * s

    for hole in holes_of(picture, s, line_gap):
        width, height = hole.right - hole.left + 1, hole.bottom - hole.top + 1
        if not (0.5 * s <= width <= 1.3 * s and 0.5 * s <= height <= 1.0 * s):
            continue
        cy, cx = (hole.top + hole.bottom) / 2, (hole.left + hole.right) / 2
        if not highest <= cy <= lowest:
            continue
        widths = {row: last - first + 1 for row, (first, last) in hole.spans.items()}
        if max(widths[hole.top], widths[hole.bottom]) > 0.9 * max(widths.values()):
            continue
        above = vertical_run(picture, hole.middle(hole.top), hole.top - 1)
        below = vertical_run(picture, hole.middle(hole.bottom), hole.bottom + 1)
        if above is None or below is None:
            continue
        if (above[1] - above[0] + 1) + (below[1] - below[0] + 1) > 0.75 * s:
            continue
        row = hole.widest_row()
        first, last = hole.spans[row]
        walls = []
        for step, x in ((-1, first), (1, last)):
            while 0 < x < picture.shape[1] - 1 and not picture[row, x]:
                x += step
            wall = vertical_run(picture, x, row)
            walls.append(s if wall is None else wall[1] - wall[0] + 1)
        if min(walls) > 1.3 * s:
            continue
        touching = sum(1 for r, (a, b) in hole.spans.items()
                       if upright(a - 1, r) or upright(b + 1, r))
        if touching > 0.6 * len(hole.spans):
            continue
        found.append((cx, cy, hole))
    return found


def staff_pitch(staff, y):
    """MIDI pitch, in C major, of a head centred on row y of the staff."""
    step = round((staff.bottom - y) / (staff.space / 2)) + 2  # steps above C4
    octave, degree = divmod(step, 7)
    return 60 + 12 * octave + SCALE_STEPS[degree]


def read_staff(ink, staff, upper, lower):
    """The notes of one staff, left to right, from rows upper to lower of the page."""
    s = staff.space
    region = ink[upper:lower].copy()
    shifted = Staff([y - upper for y in staff.lines], [(a - upper, b - upper) for a, b in
                                                       staff.bands], staff.left, staff.right, s,
                    staff.thickness)
    wipe_lines(region, shifted)
    left = max(0, staff.left - round(0.5 * s))
    right = min(region.shape[1], staff.right + round(0.5 * s))
    region[:, :left] = False
    region[:, right:] = False
    parts, part_boxes = label(region)

    # The clef: the first shape of the system that is taller than any note is.
    clef_end = left
    for top, bottom, x0, x1 in sorted(part_boxes, key=lambda b: b[2]):
        if bottom - top >= 5 * s:
            clef_end = x1
            break

    def is_note_part(n):
        """False for a shape that cannot hold a note: a digit, a rest, a C of common time."""
        top, bottom, x0, x1 = part_boxes[n - 1]
        if x1 <= clef_end:
            return False
        height = bottom - top
        if height < 1.5 * s:
            return True  # a whole note
        mine = parts[top:bottom + 1, x0:x1 + 1] == n
        column_longest = longest_runs(mine.T).max()
        return column_longest >= 2.5 * s

    lowest = shifted.bottom + 1.4 * s  # below C4
    highest = shifted.top + 1.0 * s  # above C5, whose head is in the third space

    heads = []  # (cx, cy, box, hollow)
    size = max(3, round(0.65 * s))
    filled = opening(region, size)
    blobs, blob_boxes = label(filled)
    for n, (top, bottom, x0, x1) in enumerate(blob_boxes, start=1):
        width, height = x1 - x0 + 1, bottom - top + 1
        if not (0.8 * s <= width <= 1.8 * s and 0.75 * s <= height <= 1.5 * s):
            continue
        ys, xs = np.nonzero(blobs[top:bottom + 1, x0:x1 + 1] == n)
        cy, cx = top + ys.mean(), x0 + xs.mean()
        if highest <= cy <= lowest and is_note_part(parts[top + ys[0], x0 + xs[0]]):
            heads.append((cx, cy, (top, bottom, x0, x1), False))

    unwiped = ink[upper:lower].copy()
    unwiped[:, :left] = False
    unwiped[:, right:] = False
    line_gap = max(staff.thickness + 1, round(0.3 * s))
    for cx, cy, hole in head_holes(unwiped, s, line_gap, highest, lowest):
        if any(box[2] <= cx <= box[3] and box[0] <= cy <= box[1] for _, _, box, _ in heads):
            continue  # a gap beside a filled head
        # Everything around a head's hole is part of a note, even where wiping the lines has
        # cut its ring in two; a hole beside a rest, a digit or the clef is no head.
        around = {parts[row, x] for row, (first, last) in hole.spans.items()
                  for x in (first - 1, last + 1)} - {0}
        if not around or not all(is_note_part(n) for n in around):
            continue
        pad = round(0.35 * s)  # the head around the hole: the hole grown by the ring
        heads.append((cx, cy, (hole.top - pad, hole.bottom + pad, hole.left - pad,
                               hole.right + pad), True))

    # Beams and flags are counted with the heads taken away, since a neighbour's head may lie
    # close beside a stem's tip.
    headless = region.copy()
    margin = round(0.15 * s)
    for _, _, (top, bottom, x0, x1), _ in heads:
        headless[max(0, top - margin):bottom + margin + 1, max(0, x0 - margin):x1 + margin + 1] = 0
    notes = []
    for cx, cy, box, hollow in heads:
        stem = find_stem(region, s, box, cy)
        if not hollow and stem is not None and abs(stem[0] - cx) < 0.3 * s and any(
                other[2][2] - s <= stem[0] <= other[2][3] + s
                and other[2][0] - s <= stem[1] <= other[2][1] + s
                for other in heads if other[2] != box):
            # A beam where it meets a stem can look like a filled head on that stem's tip,
            # when the gap between two beams fills in: but a head's stem stands at its side,
            # not through its middle, and never ends at another head.
            continue
        if hollow:
            ticks = WHOLE if stem is None else HALF
        elif stem is None:
            continue  # a filled shape without a stem is no note here
        else:
            beams = count_beams(headless, s, *stem)
            ticks = TICKS_BY_BEAMS.get(beams, TICKS_BY_BEAMS[2])
        notes.append(Note(staff_pitch(shifted, cy), ticks, x=cx, y=cy + upper))
    notes.sort(key=lambda note: note.x)
    return notes


def read_image(path):
    """The staves and the notes of one picture, system by system, left to right."""
    darkness, colour = load_darkness(path)
    staves = find_staves(ink_of(darkness))
    if staves:
        space = float(np.median([staff.space for staff in staves]))
        darkness, colour = rescaled(darkness, space), rescaled(colour, space)
    ink = ink_of(darkness)
    staves = find_staves(ink)
    notes = []
    for i, staff in enumerate(staves):
        # Each staff reads the rows halfway to its neighbours, at most four spaces beyond it.
        reach = round(4 * staff.space)
        upper = staff.top - reach
        lower = staff.bottom + reach
        if i > 0:
            upper = max(upper, (staves[i - 1].bottom + staff.top) // 2)
        if i + 1 < len(staves):
            lower = min(lower, (staff.bottom + staves[i + 1].top) // 2)
        notes.extend(read_staff(ink, staff, max(0, upper), min(ink.shape[0], lower)))
    for note in notes:
        # The ink within half a space of the head's centre: the head, or the ring of a hollow
        # one, which a black line may cross.
        r = max(1, round(staves[0].space / 2)) if staves else 1
        y, x = round(note.y), round(note.x)
        head = ink[y - r:y + r + 1, x - r:x + r + 1]
        if head.any():
            coloured = colour[y - r:y + r + 1, x - r:x + r + 1][head] > 80
            note.coloured = bool(coloured.mean() > 1 / 3)
    return staves, notes


def read_notes(paths):
    """Every note of the pictures, page after page, with its page, place and colour."""
    notes = []
    for page, path in enumerate(paths):
        for note in read_image(path)[1]:
            note.page = page
            notes.append(note)
    return notes


def read_score(paths):
    """The melody that the pictures show, page after page: [(midi_pitch, ticks), ...]."""
    return [(note.pitch, note.ticks) for note in read_notes(paths)]


NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


def describe(note):
    pitch, ticks = note
    return f"{NAMES[pitch % 12]}{pitch // 12 - 1} of {ticks} ticks"


def mismatch(expected, read):
    """None when the melody read is the one expected, else a sentence saying where it differs."""
    expected, read = [tuple(n) for n in expected], [tuple(n) for n in read]
    for i, (want, got) in enumerate(zip(expected, read)):
        if want != got:
            return (f"note {i + 1} of {len(expected)}: expected {describe(want)}, read "
                    f"{describe(got)}")
    if len(read) < len(expected):
        return (f"read {len(read)} notes of {len(expected)}: missing from note {len(read) + 1}, "
                f"{describe(expected[len(read)])}")
    if len(read) > len(expected):
        return (f"read {len(read)} notes, {len(expected)} expected: note {len(expected) + 1}, "
                f"{describe(read[len(expected)])}, is extra")
    return None


def main(argv):
    if len(argv) < 2:
        print("usage: score_reader.py IMAGE...", file=sys.stderr)
        return 2
    print(json.dumps([list(note) for note in read_score(argv[1:])]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
