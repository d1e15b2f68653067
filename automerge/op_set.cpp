// SPDX-License-Identifier: Apache-2.0
#include "automerge/op_set.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace vorn::automerge {
namespace {

// Gathers the operations of a document into maps and sequences, settles which values are current,
// and reads them back as single values or text. Operations enter through append, which takes
// sequence elements in their final order, or through apply, which merges them by id and leaves the
// order to be rebuilt. Consecutive characters share one element, called a run, which is split once
// an operation addresses a character inside it. finish then resolves counters and sequence order,
// and root_value and text read the result. Items refer to each other by index, because the vectors
// holding them grow and move.
AutomergeError bad_ops(std::string_view reason) {
  return AutomergeError{AutomergeErrorKind::BadOps, reason};
}

// The actions that leave something to read. Others, such as marks, are stored in the same lists,
// so root_value and text use this to pass over them.
bool is_value_action(Action a) {
  return a == Action::MakeMap || a == Action::Set || a == Action::MakeList ||
         a == Action::MakeText || a == Action::MakeTable;
}

// A counter needs its own treatment because an operation that succeeds it may be an increment,
// which adds to the value instead of replacing it.
bool is_counter(const StoredValue& v) {
  return v.action == Action::Set && v.type == static_cast<std::uint8_t>(ValueType::Counter);
}

// The bytes are overwritten while size() still counts them; after clear() it would be 0 and
// nothing would be wiped. Elements are overwritten raw before their destructors run, so T has to
// be plain data.
template <class T>
void wipe_vector(std::vector<T>& v) {
  if (!v.empty()) secure_wipe(v.data(), v.size() * sizeof(T));
  v.clear();
  v.shrink_to_fit();
}

constexpr std::uint32_t kRootObject = 0;  // the first of objects_, made by the constructor

// The last character of each element of a sequence, asked in ascending element order (the runs
// are listed in that order), while runs may be split.
class RunCursor {
 public:
  // Holds a reference to the object and a position that only moves forward, so each pass over the
  // elements needs a new cursor. The position is an index, so it stays good when a split makes the
  // runs vector grow.
  explicit RunCursor(const Object& o) : o_(o) {}
  OpId last_id(std::uint32_t index) {
    OpId id = o_.elements[index].id;
    if ((o_.elements[index].flags & Element::kRun) == 0) return id;
    while (o_.runs[next_].first < index) ++next_;
    // The run's stored id is that of its first character, and the ids count up from there: a run
    // starting at counter 5 with 3 characters ends at 5 + 3 - 1 = 7.
    id.counter += o_.runs[next_].second - 1;
    return id;
  }

 private:
  const Object& o_;
  std::size_t next_ = 0;
};

}  // namespace

// The root map has no creating operation, so it is made here and gets no entry in object_by_id_.
// object_index answers for it directly when the counter is 0.
OpSet::OpSet() {
  Object root;
  root.type = ObjectType::Map;
  objects_.push_back(std::move(root));
}

// Turns an object id into an index into objects_, remembering the last hit because neighbouring
// operations often touch the same object. The root returns before the cache is used, which leaves
// 0 free to mean that nothing is cached yet.
std::expected<std::uint32_t, AutomergeError> OpSet::object_index(OpId obj) {
  if (obj.counter == 0) return 0;
  const std::uint64_t key = obj.key();
  if (cached_object_ != 0 && cached_object_key_ == key) return cached_object_;
  auto it = object_by_id_.find(key);
  if (it == object_by_id_.end()) return std::unexpected(bad_ops("operation on an unknown object"));
  cached_object_key_ = key;
  cached_object_ = it->second;
  return it->second;
}

// Creates the object that a make operation brings into being, under that operation's own id. Other
// actions succeed without effect, so append and apply can call it for whatever they have just
// stored.
std::expected<void, AutomergeError> OpSet::add_object(const OpRecord& op) {
  ObjectType type;
  switch (op.value.action) {
    case Action::MakeMap:
      type = ObjectType::Map;
      break;
    case Action::MakeList:
      type = ObjectType::List;
      break;
    case Action::MakeText:
      type = ObjectType::Text;
      break;
    case Action::MakeTable:
      type = ObjectType::Table;
      break;
    default:
      return {};
  }
  Object object;
  object.id = op.id;
  object.type = type;
  const auto index = static_cast<std::uint32_t>(objects_.size());
  // Registered before the object is added, so a duplicate id leaves objects_ as it was.
  if (!object_by_id_.emplace(op.id.key(), index).second)
    return std::unexpected(bad_ops("two objects with one id"));
  // This can move every Object in memory. A reference into objects_ must not be held across it,
  // which is why append and apply confine theirs to an inner block.
  objects_.push_back(std::move(object));
  return {};
}

// The flag covers the whole target. If an element is still a run, each of its characters would
// vanish, so a caller with an id inside a run goes through single first.
void OpSet::mark_deleted(Target t) {
  Object& o = objects_[t.object];
  if (t.kind == TargetKind::MapOp)
    o.map_ops[t.index].deleted = true;
  else if (t.kind == TargetKind::Element)
    o.elements[t.index].flags |= Element::kDeleted;
  else
    o.updates[t.index].deleted = true;
}

StoredValue OpSet::value_of(Target t) const {
  const Object& o = objects_[t.object];
  if (t.kind == TargetKind::MapOp) return o.map_ops[t.index].value;
  if (t.kind == TargetKind::Element) return element_value(o.elements[t.index]);
  return o.updates[t.index].value;
}

// Packs a value into the small element form. Strings of at most 0xffff bytes whose offset fits in
// 32 bits stay inline; other Set values, such as numbers and counters, go to element_values_, and
// payload then holds their index there. The first such value gets payload 0 and the kOutOfLine
// flag.
Element OpSet::make_element(OpId id, const StoredValue& v) {
  Element e;
  e.id = id;
  e.action = v.action;
  const bool is_string =
      v.action == Action::Set && v.type == static_cast<std::uint8_t>(ValueType::String);
  if (v.action != Action::Set || (is_string && v.length <= 0xffff && v.payload <= UINT32_MAX)) {
    e.payload = static_cast<std::uint32_t>(v.payload);
    e.length = static_cast<std::uint16_t>(v.length);
    // For actions other than Set the type bits matter too: finish tells the beginning of a mark
    // from its end by them.
    e.flags = static_cast<std::uint8_t>(v.type & Element::kTypeMask);
  } else {
    e.payload = static_cast<std::uint32_t>(element_values_.size());
    e.flags = Element::kOutOfLine;
    element_values_.push_back(v);
  }
  return e;
}

// The reverse of make_element. kOutOfLine has to be tested first, since it decides whether payload
// is an index into element_values_ or the value's own payload.
StoredValue OpSet::element_value(const Element& e) const {
  if ((e.flags & Element::kOutOfLine) != 0) return element_values_[e.payload];
  StoredValue v;
  v.action = e.action;
  v.type = e.flags & Element::kTypeMask;
  v.length = e.length;
  v.payload = e.payload;
  return v;
}

// A successor of an ordinary value replaces or deletes it, so the target is marked at once. For a
// counter that depends on whether the successor is an increment, which may not have been read yet,
// so the pair is kept for finish to decide.
std::expected<void, AutomergeError> OpSet::record_successors(const OpRecord& op, Target target,
                                                             bool counter) {
  if (op.refs_count == 0) return {};
  if (!counter) {
    mark_deleted(target);
    return {};
  }
  for (std::uint32_t i = 0; i < op.refs_count; ++i)
    counter_successors_.emplace_back(target, refs_[op.refs_offset + i]);
  return {};
}

// Rewrites an object so that each element holds one character. index_all asks for this when a
// document operation refers back to something other than the last element, so that later
// references need no splitting.
std::expected<void, AutomergeError> OpSet::expand_runs(std::uint32_t object) {
  Object& o = objects_[object];
  if (o.runs.empty()) return {};
  std::uint64_t added = 0;
  // A run of n characters already has one element and needs n - 1 more: an object with a single
  // character and a run of 4 grows by 3. The budget is charged before anything is allocated.
  for (std::uint32_t i = 0; i < o.elements.size(); ++i) added += run_length(o, i) - 1;
  auto taken = take(added, kElementBytes);
  if (!taken) return taken;
  std::vector<Element> elements;
  std::vector<OpId> references;
  elements.reserve(o.elements.size() + added);
  references.reserve(o.elements.size() + added);
  for (std::uint32_t i = 0; i < o.elements.size(); ++i) {
    Element e = o.elements[i];
    if ((e.flags & Element::kRun) == 0) {
      elements.push_back(e);
      references.push_back(o.references[i]);
      continue;
    }
    const std::uint32_t count = run_length(o, i);
    e.flags = static_cast<std::uint8_t>(e.flags & ~Element::kRun);
    // Only the first character keeps the run's stored reference; each later one follows the
    // character before it. A run with id 5, payload 100, length 1 and count 3 that follows 4
    // becomes 5 at 100 after 4, 6 at 101 after 5, and 7 at 102 after 6.
    OpId reference = o.references[i];
    for (std::uint32_t k = 0; k < count; ++k) {
      elements.push_back(e);
      references.push_back(reference);
      reference = e.id;
      ++e.id.counter;
      e.payload += e.length;
    }
  }
  // The old contents are wiped before the new vectors move in, because the move assignment would
  // release the old memory without overwriting it.
  wipe_vector(o.elements);
  wipe_vector(o.references);
  wipe_vector(o.runs);
  o.elements = std::move(elements);
  o.references = std::move(references);
  return {};
}

// Tries to fold an inserted character into the last element instead of storing a new one. It must
// have the same actor, the next counter, the same byte length, bytes that directly follow, and a
// reference to the last character. After id 5 at payload 100 with length 1, the insert of id 6
// after 5 at payload 101 joins. When it returns true, append does no further bookkeeping, so
// operations with successors or other actions are turned away here.
bool OpSet::extend_run(Object& o, const OpRecord& op) {
  constexpr auto kString = static_cast<std::uint8_t>(ValueType::String);
  if (o.elements.empty() || op.refs_count != 0 || op.value.action != Action::Set ||
      op.value.type != kString || op.value.length == 0)
    return false;
  Element& last = o.elements.back();
  // A run has one set of flags for its characters, so an element that is deleted, updated or
  // stored out of line cannot become part of one.
  if ((last.flags & (Element::kDeleted | Element::kHasUpdates | Element::kOutOfLine)) != 0 ||
      last.action != Action::Set || (last.flags & Element::kTypeMask) != kString ||
      last.length != op.value.length)
    return false;
  const bool is_run = (last.flags & Element::kRun) != 0;
  // Runs are listed in element order, so if the last element is a run its entry is the last one.
  const std::uint32_t count = is_run ? o.runs.back().second : 1;
  const OpId last_id{last.id.counter + count - 1, last.id.actor};
  if (op.id.actor != last_id.actor || op.id.counter != last_id.counter + 1 ||
      !(op.key_element == last_id) ||
      op.value.payload != std::uint64_t{last.payload} + std::uint64_t{count} * last.length)
    return false;
  if (is_run) {
    ++o.runs.back().second;
  } else {
    last.flags |= Element::kRun;
    // The count starts at 2: the character already stored and the one joining it.
    o.runs.emplace_back(static_cast<std::uint32_t>(o.elements.size() - 1), 2);
  }
  return true;
}

// Extends the last run by n characters in one step, given that op is the run's last character.
// With a run of ids 5 to 7, op 7 and n = 4 make the count 7, covering ids 5 to 11. The n
// characters themselves are not examined, so the caller must know that their ids, references,
// lengths and bytes continue the run. On false no element or run has changed, and the caller has
// to add them another way.
bool OpSet::append_typed_after(const OpRecord& op, std::uint64_t n) {
  constexpr auto kString = static_cast<std::uint8_t>(ValueType::String);
  // Index entries record the length a run had when they were made, so a run may not grow once the
  // index exists.
  if (indexed_ || n == 0 || op.obj.counter == 0) return false;
  auto oi = object_index(op.obj);
  if (!oi) return false;
  Object& o = objects_[*oi];
  if (o.reordered || o.elements.empty()) return false;
  Element& last = o.elements.back();
  if ((last.flags & (Element::kDeleted | Element::kHasUpdates | Element::kOutOfLine)) != 0 ||
      last.action != Action::Set || (last.flags & Element::kTypeMask) != kString ||
      last.length == 0 || last.length != op.value.length)
    return false;
  const bool is_run = (last.flags & Element::kRun) != 0;
  const std::uint64_t count = is_run ? o.runs.back().second : 1;
  if (last.id.actor != op.id.actor || last.id.counter + count - 1 != op.id.counter ||
      count + n > UINT32_MAX)
    return false;
  if (is_run) {
    o.runs.back().second = static_cast<std::uint32_t>(count + n);
  } else {
    last.flags |= Element::kRun;
    o.runs.emplace_back(static_cast<std::uint32_t>(o.elements.size() - 1),
                        static_cast<std::uint32_t>(1 + n));
  }
  return true;
}

// Builds the sorted index that locate searches, once. A run gets a single entry with its length,
// so the index stays small for typed text unless expand asks for one element per character first.
std::expected<void, AutomergeError> OpSet::index_all(bool expand) {
  if (indexed_) return {};
  if (expand) {
    for (std::uint32_t oi = 0; oi < objects_.size(); ++oi) {
      auto expanded = expand_runs(oi);
      if (!expanded) return expanded;
    }
  }
  std::size_t total = 0;
  for (const Object& o : objects_) total += o.map_ops.size() + o.elements.size() + o.updates.size();
  auto taken = take(total, kBaseIndexEntryBytes);
  if (!taken) return taken;
  // From here on new items go into id_index_ instead, and extending a run is no longer allowed.
  indexed_ = true;
  base_index_.reserve(total);
  for (std::uint32_t oi = 0; oi < objects_.size(); ++oi) {
    Object& o = objects_[oi];
    for (std::uint32_t i = 0; i < o.map_ops.size(); ++i)
      base_index_.push_back(IndexEntry{actor_key(o.map_ops[i].id), oi, i, 1, TargetKind::MapOp});
    for (std::uint32_t i = 0; i < o.elements.size(); ++i)
      base_index_.push_back(
          IndexEntry{actor_key(o.elements[i].id), oi, i, run_length(o, i), TargetKind::Element});
    for (std::uint32_t i = 0; i < o.updates.size(); ++i)
      base_index_.push_back(IndexEntry{actor_key(o.updates[i].id), oi, i, 1, TargetKind::Update});
  }
  std::sort(base_index_.begin(), base_index_.end(),
            [](const IndexEntry& a, const IndexEntry& b) { return a.key < b.key; });
  // Two items under one id, or a run over another item's id, is a malformed document.
  for (std::size_t k = 1; k < base_index_.size(); ++k) {
    // The upper 32 bits of a key separate the actors and the lower ones count. A run at counter 5
    // with length 3 covers 5 to 7, so an entry at 7 clashes (7 - 5 < 3) and one at 8 does not. Two
    // equal keys clash as 0 < 1.
    const IndexEntry& before = base_index_[k - 1];
    if (before.key >> 32 == base_index_[k].key >> 32 &&
        base_index_[k].key - before.key < before.length)
      return std::unexpected(bad_ops("two operations with one id"));
  }
  return {};
}

// The binary search relies on runs being sorted by element index. That holds because a new run
// entry is made only for the element at the end of the vector.
std::uint32_t OpSet::run_length(const Object& o, std::uint32_t index) const {
  if ((o.elements[index].flags & Element::kRun) == 0) return 1;
  auto it = std::lower_bound(o.runs.begin(), o.runs.end(), index,
                             [](const auto& run, std::uint32_t i) { return run.first < i; });
  return it->second;
}

// Like run_length but gives write access to the count. It does not test the kRun flag, so it may
// be called only for an element that is a run.
std::uint32_t& OpSet::run_entry(Object& o, std::uint32_t index) {
  auto it = std::lower_bound(o.runs.begin(), o.runs.end(), index,
                             [](const auto& run, std::uint32_t i) { return run.first < i; });
  return it->second;
}

// Finds the item holding an id and the character's offset inside it. Items added after the index
// was built are in id_index_; older ones are found as the last base entry starting at or before
// the id. Before index_all has run it finds nothing, which does not mean that the id is absent.
std::optional<OpSet::Located> OpSet::locate(OpId id) const {
  if (!indexed_) return std::nullopt;
  if (auto it = id_index_.find(id.key()); it != id_index_.end()) return Located{it->second, 0};
  const std::uint64_t key = actor_key(id);
  auto it = std::upper_bound(base_index_.begin(), base_index_.end(), key,
                             [](std::uint64_t k, const IndexEntry& e) { return k < e.key; });
  if (it == base_index_.begin()) return std::nullopt;
  const IndexEntry& e = *--it;
  // For a run at counter 5 with length 3, id 7 gives offset 2, while id 8 gives 3, which is past
  // its end and so not found.
  if (e.key >> 32 != key >> 32 || key - e.key >= e.length) return std::nullopt;
  Located found{Target{e.kind, e.object, e.index}, static_cast<std::uint32_t>(key - e.key)};
  if (e.length > 1 && !tails_.empty()) {
    // The run may have been split since: the tail that starts last at or before the id.
    auto tail = tails_.upper_bound(key);
    // The base entry keeps describing the run as it first was. If ids 5 to 9 were split after 6,
    // id 8 still hits the entry at 5, but the tail starting at 7 is nearer and gives offset 1 in
    // the tail's element. Tails at or before the entry's own key belong elsewhere and are ignored.
    if (tail != tails_.begin() && (--tail)->first > e.key) {
      found.target.index = tail->second;
      found.offset = static_cast<std::uint32_t>(key - tail->first);
    }
  }
  return found;
}

// Narrows a found item to the one operation meant, splitting a run if needed. The returned index
// can differ from the one passed in, so callers must use the result.
std::expected<OpSet::Target, AutomergeError> OpSet::single(const Located& found) {
  if (found.target.kind != TargetKind::Element) return found.target;
  auto index = isolate(found.target.object, found.target.index, found.offset, Part::Alone);
  if (!index) return std::unexpected(index.error());
  return Target{TargetKind::Element, found.target.object, *index};
}

// Keeps characters 0 to offset in the element and moves the rest to a new element at the end.
// Requires offset + 1 < length, so that the tail has at least one character. Splitting ids 5 to 9
// at offset 1 leaves 5 and 6 in place and makes a tail 7 to 9 whose reference is 6.
std::expected<std::uint32_t, AutomergeError> OpSet::split_run(std::uint32_t object,
                                                              std::uint32_t index,
                                                              std::uint32_t offset) {
  auto taken = take(1, kTailBytes);
  if (!taken) return std::unexpected(taken.error());
  Object& o = objects_[object];
  std::uint32_t& length = run_entry(o, index);
  const std::uint32_t rest = length - offset - 1;
  length = offset + 1;
  Element& head = o.elements[index];
  // The head stops being a run, but its entry stays in runs with a count of 1. Readers that walk
  // the runs therefore skip entries for elements before the one they want.
  if (length == 1) head.flags = static_cast<std::uint8_t>(head.flags & ~Element::kRun);
  // Copied by value because the push_back below may move the elements and leave head dangling.
  Element tail = head;
  tail.id.counter += offset + 1;
  tail.payload += (offset + 1) * std::uint32_t{head.length};
  // kRun is set again explicitly, because the line above may have cleared it in the head while the
  // tail still has several characters.
  tail.flags = static_cast<std::uint8_t>(rest > 1 ? (head.flags | Element::kRun)
                                                  : (head.flags & ~Element::kRun));
  const auto tail_index = static_cast<std::uint32_t>(o.elements.size());
  if (rest > 1) o.runs.emplace_back(tail_index, rest);
  o.elements.push_back(tail);
  o.references.push_back(OpId{tail.id.counter - 1, tail.id.actor});
  // The base index still leads to the head for these ids; this entry lets locate find the
  // characters that moved.
  tails_.emplace(actor_key(tail.id), tail_index);
  return tail_index;
}

// Splits a run around one character and returns the element that holds it. Part::Last makes the
// element end with that character; Part::Alone leaves nothing else in it. For ids 5 to 9 and
// offset 2, Last gives 5 to 7 and 8 to 9 and keeps the index, while Alone gives 5 to 6, 7, and 8
// to 9 and returns the index of 7.
std::expected<std::uint32_t, AutomergeError> OpSet::isolate(std::uint32_t object,
                                                            std::uint32_t index,
                                                            std::uint32_t offset, Part part) {
  const std::uint32_t length = run_length(objects_[object], index);
  if (length == 1) return index;
  // A split out of sequence order: the order is rebuilt from the tree. Splitting the last
  // element of a sequence kept in its own order keeps that order.
  if (!objects_[object].reordered && index + 1 != objects_[object].elements.size()) {
    auto reordering = start_reordering(object);
    if (!reordering) return std::unexpected(reordering.error());
    // start_reordering may have split this very run, so index and offset can be out of date. The
    // id can still be computed from the old index, because a split leaves the head's id and
    // position alone.
    auto again = locate(OpId{objects_[object].elements[index].id.counter + offset,
                             objects_[object].elements[index].id.actor});
    if (!again) return std::unexpected(bad_ops("reference to a missing element"));
    index = again->target.index;
    offset = again->offset;
    if (run_length(objects_[object], index) == 1) return index;
  }
  if (part == Part::Last) {
    if (offset + 1 == run_length(objects_[object], index)) return index;
    auto split = split_run(object, index, offset);
    if (!split) return std::unexpected(split.error());
    return index;
  }
  if (offset > 0) {
    // Cuts off the characters before the wanted one, which then comes first in the new tail; the
    // next split removes what follows it.
    auto split = split_run(object, index, offset - 1);
    if (!split) return std::unexpected(split.error());
    index = *split;
  }
  if (run_length(objects_[object], index) > 1) {
    auto split = split_run(object, index, 0);
    if (!split) return std::unexpected(split.error());
  }
  return index;
}

// Resolves a reference to a sequence element, splitting as part asks. Before the index exists it
// first tries the last element, which needs no lookup, and only otherwise pays for indexing the
// whole document.
std::expected<std::uint32_t, AutomergeError> OpSet::element_index(std::uint32_t object, OpId id,
                                                                  Part part) {
  if (!indexed_) {
    // In the first document chunk: the last element, or the index of everything, one
    // element per character.
    const Object& o = objects_[object];
    if (!o.elements.empty()) {
      const auto last = static_cast<std::uint32_t>(o.elements.size() - 1);
      const OpId first = o.elements[last].id;
      // The counter is compared before subtracting, since the unsigned difference would wrap for
      // an earlier id. With a last run of 5 to 7, id 6 passes with offset 1.
      if (id.actor == first.actor && id.counter >= first.counter &&
          id.counter - first.counter < run_length(o, last))
        return isolate(object, last, id.counter - first.counter, part);
    }
    auto indexed = index_all(true);
    if (!indexed) return std::unexpected(indexed.error());
  }
  auto found = locate(id);
  // An id that exists but belongs to a map entry, an update or another object is no valid position
  // in this sequence.
  if (!found || found->target.kind != TargetKind::Element || found->target.object != object)
    return std::unexpected(bad_ops("reference to a missing element"));
  return isolate(object, found->target.index, found->offset, part);
}

// Gives up the rule that elements are stored in sequence order; from now on the references define
// it and finish computes the order. It needs the index, because references are resolved through
// locate.
std::expected<void, AutomergeError> OpSet::start_reordering(std::uint32_t object) {
  Object& o = objects_[object];
  if (o.reordered) return {};
  o.reordered = true;
  // An element may follow a character inside a run: split the run there, so that every
  // reference names the last character of an element (later splits keep that true).
  const auto n = static_cast<std::uint32_t>(o.elements.size());
  RunCursor runs(o);
  for (std::uint32_t i = 0; i < n; ++i) {
    const OpId reference = o.references[i];
    // The usual cases, the start of the sequence or the end of the element just before, need
    // neither a lookup nor a split.
    if (reference.counter == 0 || (i > 0 && runs.last_id(i - 1) == reference)) continue;
    auto found = locate(reference);
    if (!found || found->target.kind != TargetKind::Element || found->target.object != object)
      return std::unexpected(bad_ops("reference to a missing element"));
    if (found->offset + 1 < run_length(o, found->target.index)) {
      auto split = split_run(object, found->target.index, found->offset);
      if (!split) return std::unexpected(split.error());
    }
  }
  return {};
}

// Turns each reference into the index of the element it follows, with kNone for the start of the
// sequence. It fails if a reference is unknown or does not name an element's last character, the
// state start_reordering and apply set up.
bool OpSet::find_parents(Object& o) const {
  const auto n = static_cast<std::uint32_t>(o.elements.size());
  o.parent.assign(n, kNone);
  RunCursor runs(o);
  for (std::uint32_t i = 0; i < n; ++i) {
    const OpId reference = o.references[i];
    if (reference.counter == 0) continue;
    if (i > 0 && runs.last_id(i - 1) == reference) {
      o.parent[i] = i - 1;
      continue;
    }
    auto found = locate(reference);
    if (!found || found->target.kind != TargetKind::Element ||
        found->offset + 1 != run_length(o, found->target.index))
      return false;
    o.parent[i] = found->target.index;
  }
  return true;
}

// Lays out the tree given by o.parent as a sequence: an element comes before those that follow it,
// and of several following the same one, the greater id comes first with its whole subtree. If 0
// starts the sequence and 1 and 2 both follow 0, with 2 having the greater id, the order is 0, 2,
// 1.
bool OpSet::build_order(Object& o) {
  const auto n = static_cast<std::uint32_t>(o.elements.size());
  // Children of each element (slot n: the head) in one array, grouped by parent.
  std::vector<std::uint32_t> start(std::size_t{n} + 2, 0);
  for (std::uint32_t i = 0; i < n; ++i) ++start[(o.parent[i] == kNone ? n : o.parent[i]) + 1];
  // After the running sum, the children of p occupy start[p] up to start[p + 1]. In the example
  // with three elements the counts 0, 2, 0, 0, 1 become 0, 2, 2, 2, 3, so element 0 owns slots 0
  // and 1 and the head owns slot 2.
  for (std::size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
  std::vector<std::uint32_t> children(n);
  {
    // A copy serves as the write positions, because start is still needed to mark the group
    // limits.
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::uint32_t i = 0; i < n; ++i)
      children[fill[o.parent[i] == kNone ? n : o.parent[i]]++] = i;
  }
  const auto greater_first = [&](std::uint32_t a, std::uint32_t b) {
    return less(o.elements[b].id, o.elements[a].id);
  };
  for (std::uint32_t p = 0; p <= n; ++p) {
    if (start[p + 1] - start[p] > 1)
      std::sort(children.begin() + start[p], children.begin() + start[p + 1], greater_first);
  }
  // Preorder, the greatest sibling first.
  o.order.clear();
  o.order.reserve(n);
  std::vector<std::uint32_t> stack;
  const auto push_children = [&](std::uint32_t slot) {
    // Pushed in reverse so that the greatest sibling is popped first.
    for (std::uint32_t j = start[slot + 1]; j > start[slot]; --j) stack.push_back(children[j - 1]);
  };
  push_children(n);
  // An explicit stack instead of recursion: in plain text each element may follow the one before,
  // which makes the tree as deep as the text is long.
  while (!stack.empty()) {
    const std::uint32_t e = stack.back();
    stack.pop_back();
    o.order.push_back(e);
    push_children(e);
  }
  o.parent.clear();
  o.parent.shrink_to_fit();
  return o.order.size() == n;  // otherwise some elements follow one another in a circle
}

// Takes one operation of a stored document. Inserts must arrive in sequence order, as they are
// stored in the order they come; once a sequence is reordered they are refused. Charges to the
// budget come before the item is stored.
std::expected<void, AutomergeError> OpSet::append(const OpRecord& op) {
  if (op.value.action == Action::Increment) {
    // An increment is no item of its own. Only its amount is kept, and finish adds it to the
    // counters that name it as a successor.
    increments_[op.id.key()] = static_cast<std::int64_t>(op.value.payload);
    return {};
  }
  if (op.value.action == Action::Delete) return {};  // not stored in documents; nothing to do
  auto oi = object_index(op.obj);
  if (!oi) return std::unexpected(oi.error());
  Target target{};
  {
    Object& o = objects_[*oi];
    const bool is_map = o.type == ObjectType::Map || o.type == ObjectType::Table;
    if (is_map) {
      if (!op.key_is_string || op.insert)
        return std::unexpected(bad_ops("map operation without a key"));
      auto taken = take(1, kMapOpBytes);
      if (!taken) return taken;
      o.map_ops.push_back(MapOp{op.id, op.key_offset, op.key_length, op.value, false});
      target = Target{TargetKind::MapOp, *oi, static_cast<std::uint32_t>(o.map_ops.size() - 1)};
    } else if (op.key_is_string) {
      return std::unexpected(bad_ops("sequence operation with a map key"));
    } else if (op.insert) {
      if (o.reordered) return std::unexpected(bad_ops("operation out of order"));
      // A joined character adds no element, so no budget is taken for it.
      if (!indexed_ && extend_run(o, op)) return {};
      auto taken = take(1, kElementBytes);
      if (!taken) return taken;
      if (op.value.action == Action::Mark) o.has_marks = true;
      // The hint is spent on the first sequence to receive an element, and is capped by what the
      // budget could still pay for, so a large hint cannot reserve more than that.
      if (reserve_hint_ != 0 && o.elements.empty()) {
        const std::uint64_t room = budget_ == nullptr
                                       ? reserve_hint_
                                       : std::min(reserve_hint_, budget_->left / kElementBytes);
        o.elements.reserve(static_cast<std::size_t>(room));
        o.references.reserve(static_cast<std::size_t>(room));
        reserve_hint_ = 0;
      }
      o.elements.push_back(make_element(op.id, op.value));
      o.references.push_back(op.key_element);
      target = Target{TargetKind::Element, *oi, static_cast<std::uint32_t>(o.elements.size() - 1)};
    } else {
      if (op.key_element.counter == 0)
        return std::unexpected(bad_ops("update of the sequence head"));
      // The new value replaces a single character, so that character must not share its element
      // with others.
      auto e = element_index(*oi, op.key_element, Part::Alone);
      if (!e) return std::unexpected(e.error());
      auto taken = take(1, kUpdateBytes);
      if (!taken) return taken;
      Object& same = objects_[*oi];
      // text looks for updates only on elements with this flag, and extend_run will not grow such
      // an element.
      same.elements[*e].flags |= Element::kHasUpdates;
      same.updates.push_back(ElementUpdate{*e, op.id, op.value, false});
      target = Target{TargetKind::Update, *oi, static_cast<std::uint32_t>(same.updates.size() - 1)};
    }
  }
  if (indexed_) {
    auto taken = take(1, kIndexEntryBytes);
    if (!taken) return taken;
  }
  // Covers ids that arrive after the index was built. Duplicates among earlier items are found by
  // index_all.
  if (indexed_ && (locate(op.id) || !id_index_.emplace(op.id.key(), target).second))
    return std::unexpected(bad_ops("two operations with one id"));
  auto r = record_successors(op, target, is_counter(op.value));
  if (!r) return r;
  return add_object(op);
}

// Merges one operation whose place is not known in advance. An operation already present is not
// stored again, so overlapping histories can be fed in. Operations it refers to, whether
// predecessors or the element it follows, must have been applied before it.
std::expected<void, AutomergeError> OpSet::apply(const OpRecord& op) {
  auto indexed = index_all(false);
  if (!indexed) return indexed;
  if (auto found = locate(op.id)) {
    // The same operation again (two saves of one history): only successors can add anything.
    if (op.refs_are_successors && op.refs_count != 0) {
      // The id may lie inside a run. It is split out first so that the successors affect that
      // character and not its neighbours.
      auto t = single(*found);
      if (!t) return std::unexpected(t.error());
      return record_successors(op, *t, is_counter(value_of(*t)));
    }
    return {};
  }
  // Increments have no stored item, so locate cannot see them and they need a duplicate test of
  // their own.
  if (increments_.contains(op.id.key())) return {};

  auto oi = object_index(op.obj);
  if (!oi) return std::unexpected(oi.error());

  // Marks what this operation replaces. For an increment the counter stays alive, and the pair is
  // noted for finish to add up. When the refs are successors they say nothing about earlier
  // operations, so there is nothing to do.
  auto apply_predecessors = [&]() -> std::expected<void, AutomergeError> {
    if (op.refs_are_successors) return {};
    for (std::uint32_t i = 0; i < op.refs_count; ++i) {
      const OpId pred = refs_[op.refs_offset + i];
      auto found = locate(pred);
      if (!found) {
        // An increment named as predecessor has no value that could be hidden, so it is passed
        // over. An id unknown in both places is an error.
        if (increments_.contains(pred.key())) continue;
        return std::unexpected(bad_ops("predecessor not found"));
      }
      if (found->target.object != *oi)
        return std::unexpected(bad_ops("predecessor in another object"));
      auto t = single(*found);
      if (!t) return std::unexpected(t.error());
      if (op.value.action == Action::Increment)
        counter_successors_.emplace_back(*t, op.id);
      else
        mark_deleted(*t);
    }
    return {};
  };

  if (op.value.action == Action::Increment) {
    increments_[op.id.key()] = static_cast<std::int64_t>(op.value.payload);
    // In this form the link is recorded from the counter's side, by its own list of successors.
    if (op.refs_are_successors) return {};
    return apply_predecessors();
  }
  // A deletion stores nothing; its whole effect is on its predecessors.
  if (op.value.action == Action::Delete) return apply_predecessors();

  Target target{};
  {
    Object& o = objects_[*oi];
    const bool is_map = o.type == ObjectType::Map || o.type == ObjectType::Table;
    if (is_map) {
      if (!op.key_is_string || op.insert)
        return std::unexpected(bad_ops("map operation without a key"));
      o.map_ops.push_back(MapOp{op.id, op.key_offset, op.key_length, op.value, false});
      target = Target{TargetKind::MapOp, *oi, static_cast<std::uint32_t>(o.map_ops.size() - 1)};
    } else if (op.key_is_string) {
      return std::unexpected(bad_ops("sequence operation with a map key"));
    } else if (op.insert) {
      auto reordering = start_reordering(*oi);
      if (!reordering) return std::unexpected(reordering.error());
      if (op.key_element.counter != 0) {  // the element it follows exists and ends there
        // Only the split matters here, not the index. Inserting after id 6 in a run of 5 to 9
        // leaves 5 to 6 and 7 to 9, and the new element competes with 7 for the place after 6.
        // Without it find_parents would reject the reference.
        auto e = element_index(*oi, op.key_element, Part::Last);
        if (!e) return std::unexpected(e.error());
      }
      Object& seq = objects_[*oi];
      const auto n = static_cast<std::uint32_t>(seq.elements.size());
      if (op.value.action == Action::Mark) seq.has_marks = true;
      // Stored at the end of the vector whatever its place in the sequence; build_order puts it
      // where the reference says.
      seq.elements.push_back(make_element(op.id, op.value));
      seq.references.push_back(op.key_element);
      target = Target{TargetKind::Element, *oi, n};
    } else {
      if (op.key_element.counter == 0)
        return std::unexpected(bad_ops("update of the sequence head"));
      auto e = element_index(*oi, op.key_element, Part::Alone);
      if (!e) return std::unexpected(e.error());
      Object& seq = objects_[*oi];
      seq.elements[*e].flags |= Element::kHasUpdates;
      seq.updates.push_back(ElementUpdate{*e, op.id, op.value, false});
      target = Target{TargetKind::Update, *oi, static_cast<std::uint32_t>(seq.updates.size() - 1)};
    }
  }
  // The predecessors handled below may split runs, but splits only shorten an element or append
  // new ones, so the recorded index stays right.
  id_index_.emplace(op.id.key(), target);
  if (op.refs_are_successors) {
    auto r = record_successors(op, target, is_counter(op.value));
    if (!r) return r;
  } else {
    auto r = apply_predecessors();
    if (!r) return r;
  }
  return add_object(op);
}

// Settles what had to wait until the operations were in. To be called once, after the last append
// or apply and before reading: a second call would add the increments again, and the references
// needed for reordering are released here.
std::expected<void, AutomergeError> OpSet::finish() {
  std::sort(counter_successors_.begin(), counter_successors_.end(),
            [&](const auto& a, const auto& b) {
              const auto ka = target_key(a.first), kb = target_key(b.first);
              return ka != kb ? ka < kb : a.second.key() < b.second.key();
            });
  // Two saves of one history can record the same pair twice. Without this step a counter of 10
  // with an increment of 5 would end at 20 instead of 15.
  counter_successors_.erase(std::unique(counter_successors_.begin(), counter_successors_.end(),
                                        [&](const auto& a, const auto& b) {
                                          return target_key(a.first) == target_key(b.first) &&
                                                 a.second == b.second;
                                        }),
                            counter_successors_.end());
  for (const auto& [target, successor] : counter_successors_) {
    auto inc = increments_.find(successor.key());
    if (inc == increments_.end()) {
      // The successor is no increment, so the counter was overwritten or deleted.
      mark_deleted(target);
    } else {
      std::int64_t& total = counter_totals_[target_key(target)];
      // Added as unsigned, because signed overflow is undefined in C++ while this wraps around.
      total = static_cast<std::int64_t>(static_cast<std::uint64_t>(total) +
                                        static_cast<std::uint64_t>(inc->second));
    }
  }
  for (Object& o : objects_) {
    // The order matters: find_parents reads the references dropped just below and fills the
    // parents that build_order uses up.
    if (o.reordered && (!find_parents(o) || !build_order(o)))
      return std::unexpected(bad_ops("reference to a missing element"));
    o.references.clear();
    o.references.shrink_to_fit();
  }
  // A mark ends after it begins: its end (the id after its begin's) may not come first.
  for (const Object& o : objects_) {
    if (!o.has_marks) continue;
    // begins holds each mark start in the object, seen those already passed in sequence order. If
    // a mark begins at id 8 and ends at 9, meeting 9 first is an error; an end whose start is not
    // in this object is let through.
    std::unordered_set<std::uint64_t> begins, seen;
    for (const Element& e : o.elements)
      if (e.action == Action::Mark && (e.flags & Element::kTypeMask) == 1)
        begins.insert(e.id.key());
    const auto n = static_cast<std::uint32_t>(o.elements.size());
    for (std::uint32_t step = 0; step < n; ++step) {
      const Element& e = o.elements[o.reordered ? o.order[step] : step];
      if (e.action == Action::Mark) {
        if ((e.flags & Element::kTypeMask) == 1) {
          seen.insert(e.id.key());
        } else if (e.id.counter > 1) {
          const OpId begin{e.id.counter - 1, e.id.actor};
          if (begins.contains(begin.key()) && !seen.contains(begin.key()))
            return std::unexpected(bad_ops("mark end before its beginning"));
        }
      }
    }
  }
  return {};
}

// Converts a stored value for the caller. For a made object the id is what text expects later. A
// counter comes out with its starting value only; root_value adds the increments.
Value OpSet::to_value(const StoredValue& v, OpId id) const {
  Value out;
  out.id = ObjectId{id.counter, id.actor};
  switch (v.action) {
    case Action::MakeMap:
      out.kind = ValueKind::Object;
      out.object_type = ObjectType::Map;
      return out;
    case Action::MakeList:
      out.kind = ValueKind::Object;
      out.object_type = ObjectType::List;
      return out;
    case Action::MakeText:
      out.kind = ValueKind::Object;
      out.object_type = ObjectType::Text;
      return out;
    case Action::MakeTable:
      out.kind = ValueKind::Object;
      out.object_type = ObjectType::Table;
      return out;
    default:
      break;
  }
  switch (static_cast<ValueType>(v.type)) {
    case ValueType::Null:
      out.kind = ValueKind::Null;
      break;
    case ValueType::False:
      out.kind = ValueKind::Boolean;
      out.int_value = 0;
      break;
    case ValueType::True:
      out.kind = ValueKind::Boolean;
      out.int_value = 1;
      break;
    case ValueType::Uint:
      out.kind = ValueKind::Uint;
      out.uint_value = v.payload;
      break;
    case ValueType::Int:
      out.kind = ValueKind::Int;
      out.int_value = static_cast<std::int64_t>(v.payload);
      break;
    case ValueType::Timestamp:
      out.kind = ValueKind::Timestamp;
      out.int_value = static_cast<std::int64_t>(v.payload);
      break;
    case ValueType::Counter:
      out.kind = ValueKind::Counter;
      out.int_value = static_cast<std::int64_t>(v.payload);
      break;
    case ValueType::Float: {
      out.kind = ValueKind::Float;
      // The payload holds the bits of the floating-point number, so they are copied over, not
      // converted as a number.
      std::memcpy(&out.float_value, &v.payload, sizeof out.float_value);
      break;
    }
    case ValueType::String:
    case ValueType::Bytes:
      out.kind = v.type == static_cast<std::uint8_t>(ValueType::String) ? ValueKind::String
                                                                        : ValueKind::Bytes;
      // For strings and bytes the payload is an offset into values_, and the bytes are copied out
      // from there.
      out.string.append(values_.span().subspan(static_cast<std::size_t>(v.payload), v.length));
      break;
    default:
      // An unrecognised type is reported as Unknown, not as an error, so one such value does not
      // make the rest unreadable.
      out.kind = ValueKind::Unknown;
      break;
  }
  return out;
}

// Scans the root's entries for the key. Concurrent assignments can leave several undeleted, and
// the greatest id wins. A missing key gives a default Value, not an error. Counters are complete
// only after finish.
std::expected<Value, AutomergeError> OpSet::root_value(std::string_view key) const {
  const Object& root = objects_[kRootObject];
  const MapOp* best = nullptr;
  std::uint32_t best_index = 0;
  for (std::uint32_t i = 0; i < root.map_ops.size(); ++i) {
    const MapOp& op = root.map_ops[i];
    if (op.deleted || !is_value_action(op.value.action)) continue;
    // The lengths are compared first, so memcmp reads the same number of bytes on both sides.
    if (op.key_length != key.size() ||
        std::memcmp(keys_.data() + op.key_offset, key.data(), key.size()) != 0)
      continue;
    if (best == nullptr || less(best->id, op.id)) {
      best = &op;
      best_index = i;
    }
  }
  if (best == nullptr) return Value{};
  Value out = to_value(best->value, best->id);
  if (out.kind == ValueKind::Counter) {
    const std::uint64_t k = target_key(Target{TargetKind::MapOp, kRootObject, best_index});
    if (auto it = counter_totals_.find(k); it != counter_totals_.end())
      out.int_value = static_cast<std::int64_t>(static_cast<std::uint64_t>(out.int_value) +
                                                static_cast<std::uint64_t>(it->second));
  }
  return out;
}

// Builds the visible text of a text object. It relies on finish, which supplies the order of
// reordered sequences and the final deletions.
std::expected<SecretBuffer, AutomergeError> OpSet::text(const ObjectId& id) const {
  if (id.is_root())
    return std::unexpected(AutomergeError{AutomergeErrorKind::NotText, "the root is a map"});
  // Checked before the counter is narrowed to 32 bits: 2^32 + 5 would otherwise be taken for 5 and
  // find another object.
  if (id.counter > UINT32_MAX)
    return std::unexpected(AutomergeError{AutomergeErrorKind::NotAnObject, "no such object"});
  auto it = object_by_id_.find(OpId{static_cast<std::uint32_t>(id.counter), id.actor}.key());
  if (it == object_by_id_.end())
    return std::unexpected(AutomergeError{AutomergeErrorKind::NotAnObject, "no such object"});
  const Object& o = objects_[it->second];
  if (o.type != ObjectType::Text)
    return std::unexpected(AutomergeError{AutomergeErrorKind::NotText, "not a text object"});

  // Assignments to elements, grouped by element (rare in texts).
  std::vector<std::uint32_t> update_order;
  if (!o.updates.empty()) {
    update_order.resize(o.updates.size());
    for (std::uint32_t i = 0; i < update_order.size(); ++i) update_order[i] = i;
    // Updates of one element keep their order: the index breaks the tie. (Not stable_sort:
    // with GCC 12's library it makes clang warn about a deprecated helper inside that library.)
    std::sort(update_order.begin(), update_order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const auto& updates = o.updates;
      return updates[a].element < updates[b].element ||
             (updates[a].element == updates[b].element && a < b);
    });
  }
  // The visible value of element `index`: the greatest of its undeleted value operations.
  auto visible_value = [&](std::uint32_t index, StoredValue* out) -> bool {
    const Element& e = o.elements[index];
    bool found = false;
    OpId best_id;
    // A deleted element is not yet invisible: an undeleted update to it can still supply the
    // value, so the search goes on below.
    if (!e.deleted() && is_value_action(e.action)) {
      *out = element_value(e);
      best_id = e.id;
      found = true;
    }
    if (e.has_updates()) {
      // update_order is sorted by element, so the updates of this one are adjacent and begin here.
      auto lo = std::lower_bound(
          update_order.begin(), update_order.end(), index,
          [&](std::uint32_t u, std::uint32_t el) { return o.updates[u].element < el; });
      for (; lo != update_order.end() && o.updates[*lo].element == index; ++lo) {
        const ElementUpdate& u = o.updates[*lo];
        if (u.deleted || !is_value_action(u.value.action)) continue;
        if (!found || less(best_id, u.id)) {
          *out = u.value;
          best_id = u.id;
          found = true;
        }
      }
    }
    return found;
  };
  // The characters of each run, by element, when the order is not that of the elements.
  std::vector<std::uint32_t> run_lengths;
  if (o.reordered && !o.runs.empty()) {
    // A table by element, because a reordered sequence visits elements out of index order and the
    // forward walk over the runs would miss entries.
    run_lengths.assign(o.elements.size(), 1);
    for (const auto& [index, length] : o.runs) run_lengths[index] = length;
  }
  static constexpr std::uint8_t kReplacement[3] = {0xef, 0xbf, 0xbc};  // U+FFFC
  constexpr auto kString = static_cast<std::uint8_t>(ValueType::String);
  // Hands the visible pieces to emit in sequence order. It is used once to measure and once to
  // copy, so both passes must yield the same pieces.
  auto for_each_piece = [&](auto&& emit) {
    const auto n = static_cast<std::uint32_t>(o.elements.size());
    std::size_t next_run = 0;  // in a sequence kept in its own order, runs come in index order
    for (std::uint32_t step = 0; step < n; ++step) {
      const std::uint32_t i = o.reordered ? o.order[step] : step;
      const Element& e = o.elements[i];
      if ((e.flags & Element::kRun) != 0) {  // never deleted nor updated: those are split off
        std::uint32_t length;
        if (o.reordered) {
          length = run_lengths[i];
        } else {
          while (o.runs[next_run].first < i) ++next_run;  // past entries of split-off runs
          length = o.runs[next_run].second;
        }
        // The characters of a run lie next to each other in values_, so one piece covers them: 3
        // characters of 2 bytes each make 6 bytes.
        emit(values_.data() + e.payload, std::size_t{e.length} * length);
      } else if ((e.flags & (Element::kDeleted | Element::kHasUpdates | Element::kOutOfLine)) ==
                     0 &&
                 e.action == Action::Set && (e.flags & Element::kTypeMask) == kString) {
        emit(values_.data() + e.payload, e.length);  // the common case: a visible character
      } else {
        StoredValue v;
        // Elements with no visible value, such as deleted ones and marks, add nothing. A visible
        // value that is not a string, such as an embedded object, is shown as the replacement
        // character.
        if (visible_value(i, &v)) {
          if (v.action == Action::Set && v.type == kString)
            emit(values_.data() + v.payload, v.length);
          else
            emit(kReplacement, 3);
        }
      }
    }
  };
  std::size_t total = 0;
  for_each_piece([&](const std::uint8_t*, std::size_t len) { total += len; });
  // Allocated once at its full size, so no partial copies of the text are left behind by a growing
  // buffer.
  SecretBuffer out(total);
  std::size_t pos = 0;
  for_each_piece([&](const std::uint8_t* p, std::size_t len) {
    std::memcpy(out.data() + pos, p, len);
    pos += len;
  });
  return out;
}

// Overwrites the stored contents before giving up the memory. The objects themselves stay in
// objects_, emptied, so their indices, including that of the root, still exist.
void OpSet::wipe() {
  for (Object& o : objects_) {
    wipe_vector(o.map_ops);
    wipe_vector(o.elements);
    wipe_vector(o.updates);
    wipe_vector(o.references);
    wipe_vector(o.runs);
    wipe_vector(o.parent);
    wipe_vector(o.order);
  }
  wipe_vector(counter_successors_);
  // The index holds ids and positions only, no document values, and is simply released.
  base_index_.clear();
  base_index_.shrink_to_fit();
  tails_.clear();
  id_index_.clear();
  wipe_vector(element_values_);
  increments_.clear();
  counter_totals_.clear();
  values_.release();
  keys_.release();
}

}  // namespace vorn::automerge
