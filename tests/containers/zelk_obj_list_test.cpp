// zelk_obj_list_test.cpp: the object list and its cursor.
// SPDX-License-Identifier: MIT

#include "zelk/containers/zelk_obj_list.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/alloc_hooks.h"
#include "support/failure_driver.h"

// Checks a list of object pointers, and the cursor that walks it, against a plain vector with an
// index. Scripts and random operations pass through one dispatcher to both the list and this
// model; after a step the list is copied, the copies are read out, and elements and cursor
// position are compared. The scripts run first, on list and model alike, so the model is tied to
// hand-written answers. Later tests count allocations, make them fail one by one, and check that a
// failed call leaves contents, cursor and live allocation count as they were. The list stores
// borrowed pointers and allocates one link per element, so tests may store null, repeat an object,
// and keep objects in static arrays.
class ZELK_OBJ {
public:
    // Set and read only by the test that owns its objects on the heap; everywhere else objects are
    // told apart by address.
    int id;
};

namespace {

ZELK_OBJ objects[26];  // objects['x' - 'a'] is "x" in the scripts and messages below
ZELK_OBJ sentinel;     // never stored by a test; marks the end in observe()

// The name must be '0' or a letter from 'a' to 'z', as nothing checks the index: 'c' gives
// &objects[2].
ZELK_OBJ* object_named(char name) {
    return name == '0' ? nullptr : &objects[static_cast<std::size_t>(name - 'a')];
}

// Inverse of object_named. Null and the sentinel are handled first because the subtraction below
// is defined only for pointers into `objects`: &objects[1] gives 'a' + 1, "b". Pointers to other
// storage must not be passed.
std::string name_of(const ZELK_OBJ* object) {
    if (object == nullptr)
        return "0";
    if (object == &sentinel)
        return "sentinel";
    return std::string(1, static_cast<char>('a' + (object - objects)));
}

// What a list holds and where its cursor stands: `position` indexes
// `elements`, and elements.size() is the end.
struct STATE {
    std::vector<ZELK_OBJ*> elements;
    std::size_t position;

    // Elements are compared as pointers, so two different objects with equal ids still count as
    // different.
    bool operator==(const STATE& other) const {
        return elements == other.elements && position == other.position;
    }
};

// Lets the assertions print a state in readable form. The mark stands before the element under the
// cursor: a and b with position 2 print as "[ a b ^ ]".
std::ostream& operator<<(std::ostream& out, const STATE& state) {
    out << "[";
    // Runs one turn past the last element, so that a cursor at the end gets its mark too.
    for (std::size_t i = 0; i <= state.elements.size(); ++i) {
        out << (i == state.position ? " ^" : " ");
        if (i < state.elements.size())
            out << name_of(state.elements[i]);
    }
    return out << " ]";
}

// The state of `list`, read through copies so that `list` itself is left as
// it is. Draining a copy from the head gives the elements, stored nulls
// included. A second copy gets a sentinel at its tail: a walk from the cursor
// meets it exactly when the cursor stands on an element, after the elements
// from the cursor on; a cursor at the end never meets it.
STATE observe(const ZELK_OBJ_LIST& list) {
    STATE state;
    // Works on a copy because removing the elements would empty the list under test; the loop asks
    // is_empty instead of stopping at null, since null may be stored.
    ZELK_OBJ_LIST drained(list);
    while (!drained.is_empty())
        state.elements.push_back(drained.remove_from_head());
    ZELK_OBJ_LIST walked(list);
    walked.add_at_tail(&sentinel);
    // Assume the end; the loop below overwrites this only if the walk meets the sentinel.
    state.position = state.elements.size();
    // Counts calls, not non-null answers, so a stored null doesn't cut the walk short. With three
    // elements and the cursor on index 1, steps 0 and 1 answer the last two elements and step 2
    // the sentinel, giving 3 - 2 = 1. A cursor on the head needs step 3, hence the <=.
    for (std::size_t step = 0; step <= state.elements.size(); ++step) {
        if (walked.get_next_value() == &sentinel) {
            state.position = state.elements.size() - step;
            break;
        }
    }
    return state;
}

// The list written out plainly: the cursor is an index, the end is size().
class MODEL {
public:
    void add_at_head(ZELK_OBJ* object) {
        elements.insert(elements.begin(), object);
        // The size grows by one as well, so an end cursor stays at the end: one element with
        // position 1 becomes two with position 2.
        ++position;  // the same element (or the end) is one further on
    }
    void add_at_tail(ZELK_OBJ* object) {
        // Must be read before push_back: with two elements and position 2, the push would turn
        // index 2 from the end into the new element, and the cursor would then meet it.
        const bool at_end = position == elements.size();
        elements.push_back(object);
        if (at_end)
            position = elements.size();
    }
    ZELK_OBJ* get_head() const { return elements.empty() ? nullptr : elements.front(); }
    ZELK_OBJ* get_tail() const { return elements.empty() ? nullptr : elements.back(); }
    void reset_head_position() { position = 0; }
    // Looks back without moving, so repeated calls give the same answer. A null answer can mean
    // the start or a stored null.
    ZELK_OBJ* get_prev_value() const { return position == 0 ? nullptr : elements[position - 1]; }
    ZELK_OBJ* get_next_value() {
        // Answers the element under the cursor and then steps past it. A stored null still
        // advances the cursor, while the null given at the end leaves it in place.
        return position == elements.size() ? nullptr : elements[position++];
    }
    bool is_empty() const { return elements.empty(); }
    ZELK_OBJ* remove_from_head() {
        if (elements.empty())
            return nullptr;
        ZELK_OBJ* const object = elements.front();
        elements.erase(elements.begin());
        // Position 0 must stay, as the index is unsigned and would wrap. If the only element was
        // under the cursor, 0 is now also the end.
        if (position > 0)
            --position;  // a cursor on the head lands on the next element, now index 0
        return object;
    }
    ZELK_OBJ* remove_from_tail() {
        if (elements.empty())
            return nullptr;
        ZELK_OBJ* const object = elements.back();
        elements.pop_back();
        // With three elements, removing the last leaves size 2: a cursor on index 2 already equals
        // the new end and stays, and one at the old end, 3, is pulled back to 2.
        if (position > elements.size())
            position = elements.size();  // from the last element or the end to the new end
        return object;
    }
    void remove_all() {
        elements.clear();
        // On an empty list index 0 is the end, so a later tail insertion is not met by the cursor
        // until it is reset.
        position = 0;
    }
    // Same effect as remove_all, because neither operation destroys the objects pointed to;
    // no_operation_destroys_an_object checks that on the real list.
    void delete_all_entries() { remove_all(); }

    STATE state() const { return {elements, position}; }

private:
    std::vector<ZELK_OBJ*> elements;
    // Never exceeds elements.size(). Starting at 0 on an empty vector puts a new model's cursor at
    // the end.
    std::size_t position = 0;
};

// The twelve operations, in slot order.
enum OP {
    // The numeric values matter: they index OP_NAMES and pick the weights in the random test, so a
    // change of order here must be made in those lists too.
    ADD_AT_HEAD,
    ADD_AT_TAIL,
    GET_HEAD,
    GET_TAIL,
    RESET_HEAD_POSITION,
    GET_PREV_VALUE,
    GET_NEXT_VALUE,
    IS_EMPTY,
    REMOVE_FROM_HEAD,
    REMOVE_FROM_TAIL,
    REMOVE_ALL,
    DELETE_ALL_ENTRIES,
};

// Indexed by OP, so the entries must keep the order of the enumerators.
const char* const OP_NAMES[] = {
    "add_at_head",         "add_at_tail",      "get_head",       "get_tail",
    "reset_head_position", "get_prev_value",   "get_next_value", "is_empty",
    "remove_from_head",    "remove_from_tail", "remove_all",     "delete_all_entries",
};

// Performs `op` and tells its answer: an object's name, "empty" or "not
// empty", or "-" for the operations that answer nothing.
template <class LIST>
std::string perform(LIST& list, OP op, ZELK_OBJ* object) {
    // Being a template, the same switch drives both the real list and MODEL, and turning answers
    // into text makes them directly comparable. `object` matters only to the two insertions.
    switch (op) {
        case ADD_AT_HEAD:
            list.add_at_head(object);
            return "-";
        case ADD_AT_TAIL:
            list.add_at_tail(object);
            return "-";
        case GET_HEAD:
            return name_of(list.get_head());
        case GET_TAIL:
            return name_of(list.get_tail());
        case RESET_HEAD_POSITION:
            list.reset_head_position();
            return "-";
        case GET_PREV_VALUE:
            return name_of(list.get_prev_value());
        case GET_NEXT_VALUE:
            return name_of(list.get_next_value());
        case IS_EMPTY:
            return list.is_empty() ? "empty" : "not empty";
        case REMOVE_FROM_HEAD:
            return name_of(list.remove_from_head());
        case REMOVE_FROM_TAIL:
            return name_of(list.remove_from_tail());
        case REMOVE_ALL:
            list.remove_all();
            return "-";
        case DELETE_ALL_ENTRIES:
            list.delete_all_entries();
            return "-";
    }
    return "bad operation";
}

// Steps, separated by spaces: "<x" add_at_head(x), ">x" add_at_tail(x),
// "R" reset_head_position, "A" remove_all, "D" delete_all_entries, "E" and
// "F" for is_empty answering true and false, and "op=x" for an operation
// answering x: h get_head, t get_tail, p get_prev_value, n get_next_value,
// H remove_from_head, T remove_from_tail. An object is a letter, or 0 for null.
template <class LIST>
void run_script(LIST& list, const std::string& script) {
    // The assertions below return from this function on the first mismatch, because later steps
    // depend on the state earlier ones left. Callers wrap the call to notice that.
    std::istringstream steps(script);
    std::string step;
    for (int number = 1; steps >> step; ++number) {
        OP op = IS_EMPTY;
        ZELK_OBJ* object = nullptr;
        // Stays "-" for insertions, matching what perform gives for operations without an answer.
        std::string expected = "-";
        // Reading with >> never yields an empty token, so the first character exists.
        const char kind = step[0];
        if ((kind == '<' || kind == '>') && step.size() == 2) {
            op = kind == '<' ? ADD_AT_HEAD : ADD_AT_TAIL;
            object = object_named(step[1]);
        } else if (step == "R" || step == "A" || step == "D" || step == "E" || step == "F") {
            // The condition has already limited the step to five letters, so whatever is not R, A
            // or D is E or F, and both ask is_empty.
            op = kind == 'R'   ? RESET_HEAD_POSITION
                 : kind == 'A' ? REMOVE_ALL
                 : kind == 'D' ? DELETE_ALL_ENTRIES
                               : IS_EMPTY;
            expected = kind == 'E' ? "empty" : kind == 'F' ? "not empty" : "-";
        } else if (step.size() == 3 && step[1] == '=') {
            // Letters and operations pair up by index: in "n=b", 'n' is found at 3, ops[3] is
            // GET_NEXT_VALUE, and the expected answer is "b".
            const std::string answering = "htpnHT";
            const OP ops[] = {GET_HEAD,       GET_TAIL,         GET_PREV_VALUE,
                              GET_NEXT_VALUE, REMOVE_FROM_HEAD, REMOVE_FROM_TAIL};
            const std::size_t at = answering.find(kind);
            // Has to come before the lookup, since npos would index far outside `ops`.
            ASSERT_NE(std::string::npos, at) << "bad step " << step;
            op = ops[at];
            expected = name_of(object_named(step[2]));
        } else {
            FAIL() << "bad step " << step;
        }
        ASSERT_EQ(expected, perform(list, op, object)) << "step " << number << " (" << step << ")";
    }
}

// Does `op` to both and expects the same answer and the same state after it.
void expect_alike(ZELK_OBJ_LIST& list, MODEL& model, OP op, ZELK_OBJ* object,
                  const std::string& where) {
    // The model goes first and supplies the expected answer; both sides must have been in the same
    // state before the call.
    const std::string expected = perform(model, op, object);
    ASSERT_EQ(expected, perform(list, op, object)) << OP_NAMES[op] << " " << where;
    // observe reads copies, so this comparison can follow each operation without moving the list's
    // own cursor.
    ASSERT_EQ(model.state(), observe(list)) << "after " << OP_NAMES[op] << " " << where;
}

// A list and its model holding `names` (letters, 0 for null) with the cursor
// on index `position`.
void fill(ZELK_OBJ_LIST& list, MODEL& model, const std::string& names, std::size_t position) {
    // Both must come in empty, and `position` may be at most names.size().
    for (char name : names) {
        list.add_at_tail(object_named(name));
        model.add_at_tail(object_named(name));
    }
    // Tail insertions into a new list leave the cursor at the end, so it has to be set to the head
    // before it can be walked to `position`.
    list.reset_head_position();
    model.reset_head_position();
    // Counts steps and ignores the answers, so stored nulls are passed like other elements: "a0ba"
    // with position 2 ends on the b.
    for (std::size_t i = 0; i < position; ++i) {
        list.get_next_value();
        model.get_next_value();
    }
}

}  // namespace

TEST(zelk_obj_list, cursor_cases) {
    struct CASE {
        const char* what;
        const char* script;
    };
    // Each script checks answers after nearly every move. In "tail insertion after the end is not
    // met", n=a brings the cursor to the end of a one-element list; >b then keeps it at the end,
    // so n=0 and p=b follow, and only after R are both a and b walked.
    const CASE cases[] = {
        {"a new list answers null everywhere", "E h=0 t=0 p=0 n=0 H=0 T=0 R n=0 p=0 E"},
        {"mixed insertions", ">a >b <c h=c t=b R n=c n=a n=b n=0 n=0"},
        {"previous value along a walk", ">a >b R p=0 n=a p=a n=b p=b n=0 p=b"},
        {"head insertion at the first element", ">a >b R <x p=x n=a n=b n=0 h=x"},
        {"head insertion during a walk is not met", ">a >b R n=a <z p=a n=b n=0 R n=z"},
        {"tail insertion before the end is met", ">a R >b n=a n=b n=0"},
        {"tail insertion after the end is not met", ">a R n=a n=0 >b n=0 p=b R n=a n=b"},
        {"insertions into a new list leave the cursor at the end", ">a <b n=0 p=a R n=b n=a"},
        {"head removal under the cursor", ">a >b >c R H=a p=0 n=b n=c n=0"},
        {"head removal before the cursor", ">a >b >c R n=a n=b H=a p=b n=c n=0"},
        {"head removal with the cursor at the end", ">a >b R n=a n=b H=a p=b n=0 t=b"},
        {"tail removal under the cursor", ">a >b R n=a T=b n=0 p=a"},
        {"tail removal with the cursor at the end", ">a >b R n=a n=b T=b p=a n=0"},
        {"tail removal after the cursor", ">a >b >c R T=c n=a n=b n=0"},
        {"one element removed from the head under the cursor", ">a R H=a E n=0 p=0 h=0 t=0"},
        {"one element removed from the tail under the cursor", ">a R T=a E n=0 p=0"},
        {"removals on an empty list change nothing", "H=0 T=0 E >a H=a H=0 T=0 E n=0"},
        {"a stored null ends a walk early while the cursor advances",
         ">a >0 >b R n=a n=0 p=0 n=b n=0 p=b"},
        {"stored nulls at either end", ">0 >a >0 F h=0 t=0 H=0 h=a T=0 t=a F"},
        {"one object several times", ">a >a <a R n=a n=a n=a n=0 H=a H=a t=a F"},
        {"draining from both ends during a walk",
         ">a >b >c >d R n=a n=b H=a T=d p=b n=c n=0 H=b H=c E"},
        {"remove_all during a walk", ">a >b R n=a A E n=0 p=0 h=0 t=0 >c n=0 p=c R n=c"},
        {"delete_all_entries during a walk", ">a >b R n=a D E n=0 p=0 h=0 t=0 <c n=0 p=c R n=c"},
        {"emptying an empty list", "A E n=0 p=0 D E R n=0 >a R n=a"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        ZELK_OBJ_LIST list;
        // The EXPECT form records a failure and carries on, so the model and the remaining cases
        // still run.
        EXPECT_NO_FATAL_FAILURE(run_script(list, c.script));
        // The model must agree with the hand-written answers before it is
        // trusted for the long sequences below.
        MODEL model;
        EXPECT_NO_FATAL_FAILURE(run_script(model, c.script));
        // Compares complete states as well, which covers elements and positions that the script
        // did not ask about at its end.
        EXPECT_EQ(model.state(), observe(list));
    }
}

// Counts the calls of is_empty and answers what the test sets, so a derived
// answer shows which operations ask through the virtual table.
class CLAIMING_LIST final : public ZELK_OBJ_LIST {
public:
    // Ignores the real content on purpose. It is const like the function it overrides, which is
    // why the counter is mutable.
    bool is_empty() const override {
        ++asked;
        return claim;
    }
    bool claim = false;
    mutable int asked = 0;
};

TEST(zelk_obj_list, only_head_and_tail_ask_is_empty_through_dispatch) {
    CLAIMING_LIST derived;
    // Calls go through the base type, so the override is reached only where the list's own code
    // makes a virtual call.
    ZELK_OBJ_LIST& list = derived;
    ZELK_OBJ* const a = &objects[0];
    ZELK_OBJ* const b = &objects[1];
    ZELK_OBJ* const c = &objects[2];
    list.add_at_tail(b);
    list.add_at_head(a);
    list.add_at_tail(c);
    list.reset_head_position();
    // Three insertions and a reset have run without asking once; from here the running total tells
    // which calls ask.
    EXPECT_EQ(0, derived.asked);

    // Three elements, but the derived list claims to be empty.
    derived.claim = true;
    // The claim overrides the links: a and c are really at the ends, yet both answers are null, at
    // one question each.
    EXPECT_EQ(nullptr, list.get_head());
    EXPECT_EQ(nullptr, list.get_tail());
    EXPECT_EQ(2, derived.asked);
    // The walk and the removals go by the links and never ask.
    EXPECT_EQ(nullptr, list.get_prev_value());
    // The cursor still works from the links: it passes a, stands on b while a and c are removed
    // from either side, then answers b and reaches the end.
    EXPECT_EQ(a, list.get_next_value());
    EXPECT_EQ(a, list.get_prev_value());
    EXPECT_EQ(a, list.remove_from_head());
    EXPECT_EQ(c, list.remove_from_tail());
    EXPECT_EQ(b, list.get_next_value());
    EXPECT_EQ(nullptr, list.get_next_value());
    EXPECT_EQ(2, derived.asked);

    derived.claim = false;
    // Only b is left, so it is head and tail at once, and the two calls bring the total from 2 to
    // 4.
    EXPECT_EQ(b, list.get_head());
    EXPECT_EQ(b, list.get_tail());
    EXPECT_EQ(4, derived.asked);

    // No elements, but it claims to have some: head and tail still answer null.
    list.remove_all();
    EXPECT_EQ(nullptr, list.get_head());
    EXPECT_EQ(nullptr, list.get_tail());
    EXPECT_EQ(6, derived.asked);
    EXPECT_EQ(nullptr, list.remove_from_head());
    EXPECT_EQ(nullptr, list.remove_from_tail());
    EXPECT_EQ(nullptr, list.get_next_value());
    EXPECT_EQ(nullptr, list.get_prev_value());
    list.add_at_tail(a);
    list.delete_all_entries();
    // The copy and the target are plain lists, so what could raise the count here is a question
    // put to the source; the total staying at 6 shows that there is none.
    const ZELK_OBJ_LIST copy(list);
    ZELK_OBJ_LIST assigned;
    assigned = list;
    EXPECT_EQ(6, derived.asked);
}

TEST(zelk_obj_list, long_mixed_sequences_match_reference_model) {
    // Fixed start values make a failing sequence repeatable with the same standard library. The
    // engine's output is laid down by the C++ standard, but the distributions' algorithms are not,
    // so another library may draw other operations.
    for (std::uint32_t start : {1u, 2u, 3u, 4u, 5u, 6u}) {
        SCOPED_TRACE("random start value " + std::to_string(start));
        std::mt19937 rng(start);
        // Six of the 32 outcomes, 26 to 31, stand for null, so a bit under a fifth of the drawn
        // pointers are null.
        std::uniform_int_distribution<int> pick_object(0, 31);  // 26 objects, else null
        // Phases of growth and shrinking, so the list both gets long and
        // often drains to empty; remove_all and delete_all_entries are rare.
        std::discrete_distribution<int> growing({4, 4, 1, 1, 2, 2, 5, 1, 1, 1, 0.05, 0.05});
        std::discrete_distribution<int> shrinking({1, 1, 1, 1, 2, 2, 5, 1, 4, 4, 0.05, 0.05});
        // The list moves between two slots: copied into a fresh one, or
        // assigned over one holding other links, and the old one destroyed.
        std::optional<ZELK_OBJ_LIST> slots[2];
        std::size_t live = 0;
        slots[live].emplace();
        MODEL model;
        for (int i = 0; i < 3000; ++i) {
            // Phases last 300 steps: 0 to 299 grow, 300 to 599 shrink, and so on, ten phases in
            // all.
            std::discrete_distribution<int>& ops = (i / 300) % 2 == 0 ? growing : shrinking;
            const OP op = static_cast<OP>(ops(rng));
            // Drawn at each step, even when the operation takes no object.
            const int index = pick_object(rng);
            ZELK_OBJ* const object =
                index < 26 ? &objects[static_cast<std::size_t>(index)] : nullptr;
            ASSERT_NO_FATAL_FAILURE(
                expect_alike(*slots[live], model, op, object, "at step " + std::to_string(i)));
            // Fires at steps 60, 121, 182 and so on. As 61 is odd, these alternate between even
            // and odd, so the branches below take turns: copy at 60, assignment at 121.
            if (i % 61 == 60) {
                const std::size_t other = 1 - live;
                if (i % 2 == 0) {
                    slots[other].emplace(*slots[live]);
                } else {
                    // Gives the target a link and a cursor standing on it, so the assignment has
                    // old state to replace.
                    slots[other].emplace();
                    slots[other]->add_at_tail(&objects[0]);
                    slots[other]->reset_head_position();
                    *slots[other] = *slots[live];
                }
                // The source is destroyed before the comparison, so the new list has to stand on
                // links of its own.
                slots[live].reset();
                live = other;
                ASSERT_EQ(model.state(), observe(*slots[live])) << "copied at step " << i;
            }
        }
    }
}

TEST(zelk_obj_list, copies_are_deep_with_cursor_on_corresponding_element) {
    const std::string names = "a0ba";  // a stored null and a repeated object
    // Includes names.size(), so the five runs cover a cursor on each of the four elements and one
    // at the end.
    for (std::size_t position = 0; position <= names.size(); ++position) {
        SCOPED_TRACE("cursor at " + std::to_string(position));
        std::optional<ZELK_OBJ_LIST> original(std::in_place);
        MODEL model;
        fill(*original, model, names, position);

        ZELK_OBJ_LIST copy(*original);
        ZELK_OBJ_LIST assigned;
        // The target starts with two other objects and its cursor on the first, so leftovers of
        // either would show in the comparison below.
        assigned.add_at_tail(&objects[2]);
        assigned.add_at_tail(&objects[3]);
        assigned.reset_head_position();
        assigned = *original;
        ASSERT_EQ(model.state(), observe(copy));
        ASSERT_EQ(model.state(), observe(assigned));

        // Each goes on by itself, on its own links, with the original gone:
        // a cursor at the end stays at this list's own end.
        original->remove_all();
        original.reset();
        for (ZELK_OBJ_LIST* list : {&copy, &assigned}) {
            // Each list starts from the same state but changes separately, so each needs its own
            // copy of the model.
            MODEL own = model;
            // Starts with steps that expose a wrong end. With position 4 of 4, the tail insertion
            // moves the end cursor to 5, so the next value is null and the previous one is the
            // object just added.
            const OP ops[] = {GET_PREV_VALUE,   ADD_AT_TAIL,    GET_NEXT_VALUE,   GET_PREV_VALUE,
                              ADD_AT_HEAD,      GET_NEXT_VALUE, REMOVE_FROM_TAIL, GET_NEXT_VALUE,
                              REMOVE_FROM_HEAD, GET_NEXT_VALUE, GET_PREV_VALUE,   GET_HEAD};
            for (OP op : ops)
                ASSERT_NO_FATAL_FAILURE(
                    expect_alike(*list, own, op, &objects[4], list == &copy ? "copy" : "assigned"));
        }
    }

    // Empty lists copy to empty lists that work; self-assignment changes nothing.
    ZELK_OBJ_LIST empty;
    ZELK_OBJ_LIST empty_copy(empty);
    ZELK_OBJ_LIST assigned;
    assigned.add_at_tail(&objects[0]);
    // The target holds one link before this and must end up empty, with its cursor at its own end.
    assigned = empty;
    for (ZELK_OBJ_LIST* list : {&empty_copy, &assigned}) {
        MODEL own;
        for (OP op : {IS_EMPTY, GET_NEXT_VALUE, ADD_AT_TAIL, GET_PREV_VALUE, GET_NEXT_VALUE,
                      RESET_HEAD_POSITION, GET_NEXT_VALUE})
            ASSERT_NO_FATAL_FAILURE(expect_alike(*list, own, op, &objects[1], "empty copy"));
    }
    ZELK_OBJ_LIST itself;
    MODEL model;
    fill(itself, model, "abc", 2);
    // The alias makes source and target the same list without spelling it as a plain
    // self-assignment, which some compilers warn about.
    ZELK_OBJ_LIST& same = itself;
    itself = same;
    EXPECT_EQ(model.state(), observe(itself));
}

TEST(zelk_obj_list, only_insertions_allocate_one_link_each) {
    std::optional<ZELK_OBJ_LIST> list;
    {
        zelk_test::NO_ALLOCATIONS none;
        // std::optional keeps its value inside itself, so this measures the list's constructor
        // alone: an empty list needs no link.
        list.emplace();
    }
    for (std::size_t i = 0; i < 40; ++i) {
        // A new counter for each insertion, so each count stands for that one call.
        zelk_test::ALLOCATION_COUNTER counter;
        if (i % 2 == 0)
            list->add_at_head(&objects[i % 26]);
        else
            list->add_at_tail(nullptr);
        const std::uint64_t made = counter.count();
        ASSERT_EQ(1u, made) << "insertion " << i;
    }
    // These outlive the inner scope so that the counts can be checked after the lists in it are
    // gone.
    std::uint64_t copied;
    std::uint64_t assigned_made;
    {
        zelk_test::ALLOCATION_COUNTER counter;
        ZELK_OBJ_LIST copy(*list);
        // Read before the second list gets its link, which would otherwise be counted as well.
        copied = counter.count();
        ZELK_OBJ_LIST assigned;
        assigned.add_at_tail(nullptr);
        // Starts after the target has its one link. The expected count is still 40, so that old
        // link saves no allocation.
        const zelk_test::ALLOCATION_COUNTER assigning;
        assigned = *list;
        assigned_made = assigning.count();
    }
    EXPECT_EQ(40u, copied);
    EXPECT_EQ(40u, assigned_made);

    // Everything else allocates nothing: any allocation below throws.
    ZELK_OBJ *head, *tail, *prev, *next, *from_head, *from_tail;
    // Answers are stored and checked after the scope, because the assertions may allocate
    // themselves.
    bool empty_before, empty_after;
    {
        zelk_test::NO_ALLOCATIONS none;
        head = list->get_head();
        tail = list->get_tail();
        list->reset_head_position();
        next = list->get_next_value();
        prev = list->get_prev_value();
        empty_before = list->is_empty();
        from_head = list->remove_from_head();
        from_tail = list->remove_from_tail();
        // 38 links remain at this point, so an assignment that built a copy before noticing it was
        // given itself would allocate and throw.
        ZELK_OBJ_LIST& same = *list;
        *list = same;
        list->remove_all();
        empty_after = list->is_empty();
    }
    // That was i = 38, and 38 % 26 = 12.
    EXPECT_EQ(&objects[12], head);  // the last even insertion went to the head
    // This null is a stored element from the odd insertions, not the answer of an empty list;
    // empty_before tells the two apart.
    EXPECT_EQ(nullptr, tail);
    EXPECT_EQ(&objects[12], next);
    EXPECT_EQ(&objects[12], prev);
    EXPECT_FALSE(empty_before);
    EXPECT_EQ(&objects[12], from_head);
    EXPECT_EQ(nullptr, from_tail);
    EXPECT_TRUE(empty_after);

    for (std::size_t i = 0; i < 10; ++i)
        list->add_at_tail(&objects[i]);
    {
        zelk_test::NO_ALLOCATIONS none;
        list->delete_all_entries();
    }
    EXPECT_TRUE(list->is_empty());
    for (std::size_t i = 0; i < 10; ++i)
        list->add_at_tail(&objects[i]);
    {
        zelk_test::NO_ALLOCATIONS none;
        // Runs the destructor while ten links are still held, so releasing them must not allocate
        // either.
        list.reset();
    }
}

TEST(zelk_obj_list, failed_insertion_leaves_list_and_cursor_unchanged) {
    // Sizes 0 to 3 with each possible cursor position give 1 + 2 + 3 + 4 = 10 starting states,
    // each tried with both insertions.
    for (const std::string names : {"", "a", "ab", "a0c"}) {
        for (std::size_t position = 0; position <= names.size(); ++position) {
            for (OP op : {ADD_AT_HEAD, ADD_AT_TAIL}) {
                SCOPED_TRACE("\"" + names + "\" with the cursor at " + std::to_string(position) +
                             ", " + OP_NAMES[op]);
                ZELK_OBJ_LIST list;
                MODEL model;
                fill(list, model, names, position);
                const STATE before = model.state();
                // Taken after the list, the model and the trace text exist, so their allocations
                // belong to the baseline.
                const std::int64_t live = zelk_test::live_allocations();
                // The first callback does nothing, so the list is not rebuilt and must come
                // through a failure intact. One point is expected, the new link; the short "-"
                // that perform returns must not allocate, as is usual for small strings.
                const std::uint64_t points = zelk_test::for_each_allocation_failure(
                    [] {}, [&] { perform(list, op, &objects[25]); },
                    [&](std::uint64_t k) {
                        ASSERT_EQ(live, zelk_test::live_allocations()) << "allocation " << k;
                        ASSERT_EQ(before, observe(list)) << "allocation " << k;
                    });
                EXPECT_EQ(1u, points);
                // The model inserts once, so equal states mean that the list took the object
                // exactly once over all attempts.
                perform(model, op, &objects[25]);
                EXPECT_EQ(model.state(), observe(list));
            }
        }
    }
}

TEST(zelk_obj_list, failed_copy_leaks_nothing_and_assignment_keeps_target) {
    ZELK_OBJ_LIST original;
    MODEL model;
    // Eight elements with a null at index 4 and the cursor on d, so a copy that stopped at a null
    // would come out short.
    fill(original, model, "abcd0fgh", 3);
    for (bool from_k_on : {false, true}) {
        // The copies live only inside the callback, so the count must be back here whether the
        // copy succeeded or failed partway.
        const std::int64_t live = zelk_test::live_allocations();
        const std::uint64_t copy_points = zelk_test::for_each_allocation_failure(
            [] {}, [&] { ZELK_OBJ_LIST copy(original); },
            [&](std::uint64_t k) {
                ASSERT_EQ(live, zelk_test::live_allocations()) << "allocation " << k;
            },
            from_k_on);
        EXPECT_EQ(8u, copy_points);  // one link per element

        ZELK_OBJ_LIST target;
        MODEL target_model;
        fill(target, target_model, "xyz", 1);
        // A new baseline, now with the target's three links and the target model included.
        const std::int64_t live_with_target = zelk_test::live_allocations();
        const std::uint64_t assign_points = zelk_test::for_each_allocation_failure(
            [] {}, [&] { target = original; },
            [&](std::uint64_t k) {
                ASSERT_EQ(live_with_target, zelk_test::live_allocations()) << "allocation " << k;
                // However many of the eight links were made before the failure, the target must
                // still hold x, y and z with its cursor on y. That requires building the new links
                // before giving up the old ones.
                ASSERT_EQ(target_model.state(), observe(target)) << "allocation " << k;
            },
            from_k_on);
        // Eight and not fewer, although the target held three links: the count depends on the
        // source alone.
        EXPECT_EQ(8u, assign_points);
        EXPECT_EQ(model.state(), observe(target));
        EXPECT_EQ(model.state(), observe(original));
    }
}

TEST(zelk_obj_list, no_operation_destroys_an_object) {
    std::vector<std::unique_ptr<ZELK_OBJ>> owned;
    for (int i = 0; i < 6; ++i)
        owned.push_back(std::make_unique<ZELK_OBJ>(ZELK_OBJ{i}));
    // Taken once the six objects exist and before the list does, so a difference later comes from
    // links or from a destroyed object.
    const std::int64_t live = zelk_test::live_allocations();
    std::int64_t after_remove_all, after_delete_all_entries;
    {
        ZELK_OBJ_LIST list;
        for (const auto& object : owned)
            list.add_at_tail(object.get());
        EXPECT_EQ(owned[0].get(), list.remove_from_head());
        EXPECT_EQ(owned[5].get(), list.remove_from_tail());
        list.reset_head_position();
        list.get_next_value();
        // Four links remain and the cursor stands on the second, so the cursor also has to be
        // brought to the end.
        list.remove_all();
        // The list itself is a local variable and an emptied one keeps no links, so the count must
        // equal `live` even before the list is destroyed.
        after_remove_all = zelk_test::live_allocations();
        EXPECT_TRUE(list.is_empty());
        EXPECT_EQ(nullptr, list.get_next_value());
        EXPECT_EQ(nullptr, list.get_prev_value());
        for (const auto& object : owned)
            list.add_at_head(object.get());
        list.delete_all_entries();
        after_delete_all_entries = zelk_test::live_allocations();
        EXPECT_TRUE(list.is_empty());
        EXPECT_EQ(nullptr, list.get_next_value());
        EXPECT_EQ(nullptr, list.get_prev_value());
        for (const auto& object : owned)
            list.add_at_tail(object.get());  // these links go with the list
    }
    // Only the links were released; the owner still reads, writes and frees
    // its objects (a destroyed one would show as a use after free here).
    EXPECT_EQ(live, after_remove_all);
    EXPECT_EQ(live, after_delete_all_entries);
    EXPECT_EQ(live, zelk_test::live_allocations());
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(i, owned[static_cast<std::size_t>(i)]->id);
        owned[static_cast<std::size_t>(i)]->id = -i;
    }
    // Deletes each object once, through its owner.
    owned.clear();
}

// Every allocating call failed at each of its allocations in turn.

using zelk_test::FAILURE_CASE;
using zelk_test::no_check;
using zelk_test::run;

namespace {

// Lists are built from index 0, assignment targets from 32; 62 marks an answer not yet written and
// 63 is the object being inserted. Longer lists must not run into these ranges.
ZELK_OBJ pool[64];  // the objects of the failure cases

// A list with its expected content and position, as an index: 0 is the first
// element, content.size() the end.
struct LIST_STATE {
    // Optional so that build can start over with a new list and the destructor case can end it on
    // demand.
    std::optional<ZELK_OBJ_LIST> list;
    std::vector<ZELK_OBJ*> content;
    std::size_t position = 0;
    // The allocation count at the end of build, which cases compare with the count after the call.
    std::int64_t live = 0;
};

// `n` objects from `first_object` on, position `position` elements in.
void build(LIST_STATE& s, std::size_t n, std::size_t position, std::size_t first_object = 0) {
    // Replaces the earlier list, so build can be called again for each attempt on the same state.
    s.list.emplace();
    s.content.clear();
    for (std::size_t i = 0; i < n; ++i) {
        s.content.push_back(&pool[first_object + i]);
        s.list->add_at_tail(s.content.back());
    }
    s.position = position;
    s.list->reset_head_position();
    for (std::size_t i = 0; i < position; ++i)
        s.list->get_next_value();
    // Must come last: it includes the links and the storage of `content`, so a later drop of 1
    // means one link released.
    s.live = zelk_test::live_allocations();
}

// Up to `limit` values from the position on, stopping at the first null.
std::vector<ZELK_OBJ*> values_from_position(ZELK_OBJ_LIST& list, std::size_t limit) {
    std::vector<ZELK_OBJ*> out;
    // The limit also ends the walk if the links should ever form a loop.
    while (out.size() < limit) {
        ZELK_OBJ* const object = list.get_next_value();
        if (object == nullptr)
            break;
        out.push_back(object);
    }
    return out;
}

// The list holds `content` (no nulls) with its position `position` elements
// in. Leaves the position at the end.
void expect_list(ZELK_OBJ_LIST& list, const std::vector<ZELK_OBJ*>& content, std::size_t position,
                 const char* which = "list") {
    // The order of the checks matters: the value before the position is asked first, as the walk
    // that follows moves the cursor.
    SCOPED_TRACE(which);
    EXPECT_EQ(content.empty(), list.is_empty());
    EXPECT_EQ(content.empty() ? nullptr : content.front(), list.get_head());
    EXPECT_EQ(content.empty() ? nullptr : content.back(), list.get_tail());
    EXPECT_EQ(position == 0 ? nullptr : content[position - 1], list.get_prev_value())
        << "value before the position";
    // The part a walk should still meet: position 2 of a, b, c leaves just c.
    const std::vector<ZELK_OBJ*> rest(content.begin() + static_cast<std::ptrdiff_t>(position),
                                      content.end());
    // Asks for one value more than expected, so a surplus element shows up as a longer result.
    EXPECT_EQ(rest, values_from_position(list, content.size() + 1)) << "walk from the position";
    list.reset_head_position();
    EXPECT_EQ(content, values_from_position(list, content.size() + 1)) << "whole walk";
}

// Compares against what build recorded, for lists a call must leave unchanged.
void expect_list(LIST_STATE& s, const char* which = "list") {
    expect_list(*s.list, s.content, s.position, which);
}

// add_at_head or add_at_tail of a fresh object to a list of `n` with the
// position `position` in.
FAILURE_CASE list_add(const std::string& name, bool at_head, std::size_t n, std::size_t position) {
    ZELK_OBJ* const fresh = &pool[63];
    // The callbacks outlive this function. Each captures a copy of the pointer, so they share one
    // state, which lives as long as they do.
    auto s = std::make_shared<LIST_STATE>();
    return {name,
            1,
            [=] { build(*s, n, position); },
            [=] {
                if (at_head)
                    s->list->add_at_head(fresh);
                else
                    s->list->add_at_tail(fresh);
            },
            [=] { expect_list(*s); },
            [=] {
                // The position stays on its element, or at the end.
                std::vector<ZELK_OBJ*> content = s->content;
                // Works on a copy of the recorded content, which itself keeps describing the list
                // before the call.
                if (at_head)
                    content.insert(content.begin(), fresh);
                else
                    content.push_back(fresh);
                const bool at_end = position == n;
                // For n = 3: position 3 becomes 4 with either insertion, position 0 becomes 1
                // after a head insertion, and position 1 stays 1 after a tail insertion. An empty
                // list has its position at the end, so 0 becomes 1.
                expect_list(*s->list, content, at_end ? n + 1 : at_head ? position + 1 : position);
            }};
}

FAILURE_CASE list_copy(const std::string& name, std::size_t n, std::size_t position) {
    struct CASE_STATE {
        LIST_STATE source;
        std::optional<ZELK_OBJ_LIST> copy;
    };
    auto s = std::make_shared<CASE_STATE>();
    return {name,
            n,
            [=] {
                build(s->source, n, position);
                // Clears an earlier copy, so that has_value() speaks for the latest attempt.
                s->copy.reset();
            },
            [=] { s->copy.emplace(*s->source.list); },
            [=] {
                // An optional holds no value when the constructor called by emplace throws.
                EXPECT_FALSE(s->copy.has_value());
                expect_list(s->source, "source");
            },
            [=] {
                // This walk moves the copy's cursor to its end; the source check after it shows
                // that the source kept its own position.
                expect_list(*s->copy, s->source.content, s->source.position, "copy");
                expect_list(s->source, "source");
            }};
}

FAILURE_CASE list_assignment(const std::string& name, std::size_t target_n,
                             std::size_t target_position, std::size_t n, std::size_t position,
                             std::uint64_t points) {
    struct CASE_STATE {
        LIST_STATE target;
        LIST_STATE source;
    };
    auto s = std::make_shared<CASE_STATE>();
    return {name,
            points,
            [=] {
                // Starting at 32 gives target and source no object in common, so a mix of old and
                // new content can't pass for either one.
                build(s->target, target_n, target_position, 32);
                build(s->source, n, position);
            },
            [=] { *s->target.list = *s->source.list; },
            [=] {
                expect_list(s->target, "target");
                expect_list(s->source, "source");
            },
            [=] {
                expect_list(*s->target.list, s->source.content, s->source.position, "target");
                expect_list(s->source, "source");
            }};
}

}  // namespace

TEST(zelk_obj_list, calls_keep_their_promise_at_every_failing_allocation) {
    // For lists holding elements, the cases cover positions on an element and at the end. The last
    // number of an assignment is its expected allocation count: the source's length, 5 or 1,
    // whatever the target held.
    const std::vector<FAILURE_CASE> cases = {
        list_add("add_at_head to an empty list", true, 0, 0),
        list_add("add_at_tail to an empty list", false, 0, 0),
        list_add("add_at_head, position on the first element", true, 3, 0),
        list_add("add_at_head, position at the end", true, 3, 3),
        list_add("add_at_tail, position on the second element", false, 3, 1),
        list_add("add_at_tail, position at the end", false, 3, 3),
        list_copy("copy of 1 element", 1, 0),
        list_copy("copy of 5, position on the third", 5, 2),
        list_copy("copy of 5, position at the end", 5, 5),
        list_assignment("assignment of 5 to 2", 2, 1, 5, 2, 5),
        list_assignment("assignment of 1 to 4", 4, 4, 1, 0, 1),
    };
    for (const FAILURE_CASE& one : cases)
        run(one);
}

TEST(zelk_obj_list, calls_that_do_not_allocate_run_with_every_allocation_failing) {
    struct CASE_STATE {
        LIST_STATE list;
        std::optional<ZELK_OBJ_LIST> other;
        std::array<ZELK_OBJ*, 8> got{};
        bool empty = false;
    };
    // Shared by the cases below, so each one begins by building the list anew.
    auto s = std::make_shared<CASE_STATE>();
    // Returns a preparing callback for a list of three with the given position, so that the cases
    // can differ in that number alone.
    auto three_at = [=](std::size_t position) {
        return [=] {
            build(s->list, 3, position);
            s->other.reset();
            // A marker that is neither null nor in the list, so an answer never written can't pass
            // for a real one.
            s->got.fill(&pool[62]);
        };
    };
    ZELK_OBJ* const a = &pool[0];
    ZELK_OBJ* const b = &pool[1];
    ZELK_OBJ* const c = &pool[2];
    // The 0 is the number of allocations each call may make. With none to fail there is no failed
    // attempt to examine, hence no_check.
    const std::vector<FAILURE_CASE> cases = {
        {"head, tail, emptiness, the value before the position and a walk", 0, three_at(1),
         [=] {
             s->got[0] = s->list.list->get_head();
             s->got[1] = s->list.list->get_tail();
             s->empty = s->list.list->is_empty();
             s->got[2] = s->list.list->get_prev_value();
             s->got[3] = s->list.list->get_next_value();
             s->got[4] = s->list.list->get_next_value();
             s->got[5] = s->list.list->get_next_value();
             s->list.list->reset_head_position();
             s->got[6] = s->list.list->get_prev_value();
             s->got[7] = s->list.list->get_next_value();
         },
         no_check,
         [=] {
             EXPECT_FALSE(s->empty);
             // From position 1 of a, b, c: head a, tail c, previous a, then b, c and null at the
             // end. After the reset the previous value is null and the next is a.
             EXPECT_EQ((std::array<ZELK_OBJ*, 8>{a, c, a, b, c, nullptr, nullptr, a}), s->got);
         }},
        {"remove_from_head with the position on the first element", 0, three_at(0),
         [=] { s->got[0] = s->list.list->remove_from_head(); }, no_check,
         [=] {
             EXPECT_EQ(a, s->got[0]);
             EXPECT_EQ(s->list.live - 1, zelk_test::live_allocations());
             // The cursor moved from the removed a to b, which is now index 0.
             expect_list(*s->list.list, {b, c}, 0);
         }},
        {"remove_from_tail with the position on the last element", 0, three_at(2),
         [=] { s->got[0] = s->list.list->remove_from_tail(); }, no_check,
         [=] {
             EXPECT_EQ(c, s->got[0]);
             EXPECT_EQ(s->list.live - 1, zelk_test::live_allocations());
             // The cursor stood on c, index 2, and that index is now the end of the two remaining
             // elements.
             expect_list(*s->list.list, {a, b}, 2);
         }},
        {"removals from an empty list", 0, [=] { build(s->list, 0, 0); },
         [=] {
             s->got[0] = s->list.list->remove_from_head();
             s->got[1] = s->list.list->remove_from_tail();
         },
         no_check,
         [=] {
             EXPECT_EQ(nullptr, s->got[0]);
             EXPECT_EQ(nullptr, s->got[1]);
             expect_list(*s->list.list, {}, 0);
         }},
        {"remove_all", 0, three_at(1), [=] { s->list.list->remove_all(); }, no_check,
         [=] {
             // Three links released and nothing else, as the objects sit in a static array.
             EXPECT_EQ(s->list.live - 3, zelk_test::live_allocations());
             expect_list(*s->list.list, {}, 0);
         }},
        {"delete_all_entries", 0, three_at(1), [=] { s->list.list->delete_all_entries(); },
         no_check,
         [=] {
             EXPECT_EQ(s->list.live - 3, zelk_test::live_allocations());
             expect_list(*s->list.list, {}, 0);
         }},
        {"copy of an empty list", 0, [=] { build(s->list, 0, 0); },
         [=] { s->other.emplace(*s->list.list); }, no_check,
         [=] { expect_list(*s->other, {}, 0); }},
        {"assignment of an empty list to 3", 0, three_at(1),
         [=] { *s->list.list = ZELK_OBJ_LIST(); }, no_check,
         [=] {
             // The old links are released by the assignment itself; the empty source brings none
             // to replace them.
             EXPECT_EQ(s->list.live - 3, zelk_test::live_allocations());
             expect_list(*s->list.list, {}, 0);
         }},
        {"self-assignment of a list", 0, three_at(2),
         [=] {
             ZELK_OBJ_LIST& list = *s->list.list;
             // Both sides name the same list, which must keep its three elements and its position
             // 2 without allocating.
             list = *s->list.list;
         },
         no_check, [=] { expect_list(s->list); }},
        {"destructor of a list of 3", 0, three_at(1), [=] { s->list.list.reset(); }, no_check,
         [=] { EXPECT_EQ(s->list.live - 3, zelk_test::live_allocations()); }},
    };
    for (const FAILURE_CASE& one : cases)
        run(one);
}
