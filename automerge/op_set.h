// SPDX-License-Identifier: Apache-2.0
#pragma once
// The resolved operation set of a loaded document: one record per object, map operations per
// map, and the elements of each sequence in sequence order.
//
// Document chunks list their operations already in sequence order, so the first document chunk
// of a load is taken as it stands (append). Every other operation is applied in operation-id
// order (apply), which is a causal order. Once a sequence receives such an insertion, its order
// is rebuilt by finish() in one pass over the insertion tree: every element hangs below the
// element it was inserted after (the head for the first position), siblings in descending
// operation-id order, and the sequence is the tree in preorder. This is the order Automerge's
// rule gives (an insertion goes after its reference element, past the elements with a greater
// operation id), computed in O(n log n) rather than by a walk for every insertion.
//
// Runs of characters typed in order stay runs when later operations arrive: an operation that
// names a character inside a run splits the run there (the tail becomes an element of its own,
// hanging below the head part), so a long text edited a little costs what its runs cost.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <utility>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "automerge/column_decoders.h"
#include "automerge/document.h"
#include "platform/secret_buffer.h"

namespace vorn::automerge {

struct OpId {
  std::uint32_t counter = 0;  // 0: the root object, or the head of a sequence
  std::uint32_t actor = 0;    // global actor index
  std::uint64_t key() const { return (std::uint64_t{counter} << 32) | actor; }
  friend bool operator==(const OpId&, const OpId&) = default;
};

enum class Action : std::uint8_t {
  MakeMap = 0,
  Set = 1,
  MakeList = 2,
  Delete = 3,
  MakeText = 4,
  Increment = 5,
  MakeTable = 6,
  Mark = 7,
};

// A value as stored: the action that made it and, for Set, the scalar.
struct StoredValue {
  Action action = Action::Set;
  std::uint8_t type = 0;      // ValueType for Set
  std::uint32_t length = 0;   // string / bytes length
  std::uint64_t payload = 0;  // integer bits, float bits, or offset in the value pool
};

struct MapOp {
  OpId id;
  std::uint32_t key_offset = 0;  // in the key pool
  std::uint32_t key_length = 0;
  StoredValue value;
  bool deleted = false;
};

// A sequence element, packed into 16 bytes. A string value of up to 64 KiB and the value-less
// actions are held inline; other values sit in a side table.
//
// A run (kRun) stands for several visible characters typed one after the other: consecutive
// ids of one actor, each inserted after the one before, each a string of `length` bytes that
// follow one another in the value pool. Its id and payload are those of its first character;
// the object's `runs` table holds its count. So a text typed or pasted in order costs one
// element per run rather than per character.
struct Element {
  static constexpr std::uint8_t kTypeMask = 0x0f;
  static constexpr std::uint8_t kDeleted = 0x10;
  static constexpr std::uint8_t kHasUpdates = 0x20;
  static constexpr std::uint8_t kOutOfLine = 0x40;
  static constexpr std::uint8_t kRun = 0x80;

  OpId id;
  std::uint32_t payload = 0;  // inline string: offset in the value pool; else side-table index
  std::uint16_t length = 0;   // inline string length
  Action action = Action::Set;
  std::uint8_t flags = 0;  // value type (low bits) and the k* bits

  bool deleted() const { return (flags & kDeleted) != 0; }
  bool has_updates() const { return (flags & kHasUpdates) != 0; }
};
static_assert(sizeof(Element) == 16);

// A non-inserting operation on a sequence element (an assignment to a list element).
struct ElementUpdate {
  std::uint32_t element = 0;
  OpId id;
  StoredValue value;
  bool deleted = false;
};

struct Object {
  OpId id;
  ObjectType type = ObjectType::Map;
  std::vector<MapOp> map_ops;
  std::vector<Element> elements;
  std::vector<OpId> references;  // per element: the element it follows (counter 0: the head)
  // The runs among `elements`: (element index, characters), in ascending index; an entry
  // whose element has lost kRun (split down to one character) is left in place. Only the first
  // document chunk makes runs; later operations split them (see OpSet).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  std::vector<ElementUpdate> updates;
  // Set by the first insertion outside the first document chunk, or the first split of a run
  // before the end. Then finish() finds parent[i], the index of the element whose last
  // character element i follows (kNone: the head), from `references`, and puts the sequence
  // order in `order`. Unset, the order is that of `elements`.
  bool reordered = false;
  std::vector<std::uint32_t> parent;
  std::vector<std::uint32_t> order;
  bool has_marks = false;
};

// One operation as decoded from a chunk, in global actor indices.
struct OpRecord {
  OpId obj;  // counter 0: the root
  bool key_is_string = false;
  std::uint32_t key_offset = 0;  // in the key pool
  std::uint32_t key_length = 0;
  OpId key_element;  // counter 0: the head of the sequence
  OpId id;
  bool insert = false;
  StoredValue value;
  bool mark_begin = false;        // a mark operation with a name
  std::uint32_t refs_offset = 0;  // successors (document chunk) or predecessors (change)
  std::uint32_t refs_count = 0;
  bool refs_are_successors = false;
};

constexpr std::uint32_t kNone = 0xffffffffu;

// The memory a load may still take for its state, in bytes (see load.h for the costs).
struct StateBudget {
  std::uint64_t left = 0;
  // Takes n items of `unit` bytes each; fails with TooLarge when they do not fit.
  std::expected<void, AutomergeError> take(std::uint64_t n, std::uint64_t unit) {
    if (unit != 0 && n > left / unit)
      return std::unexpected(
          AutomergeError{AutomergeErrorKind::TooLarge, "document too large for memory"});
    left -= n * unit;
    return {};
  }
};
// What the state holds per item: an element or run (with its reference), a map operation, an
// element update; an entry of the index by id for an item stored before the index was built
// (sorted), and for one stored after (hashed); a run split in two (an element and its entry).
inline constexpr std::uint64_t kElementBytes = 24;
inline constexpr std::uint64_t kMapOpBytes = 48;
inline constexpr std::uint64_t kUpdateBytes = 40;
inline constexpr std::uint64_t kBaseIndexEntryBytes = 24;
inline constexpr std::uint64_t kIndexEntryBytes = 64;
inline constexpr std::uint64_t kTailBytes = 88;

class OpSet {
 public:
  OpSet();
  ~OpSet() { wipe(); }
  OpSet(const OpSet&) = delete;
  OpSet& operator=(const OpSet&) = delete;

  // Pools that stored values and keys point into.
  SecretBuffer& value_pool() { return values_; }
  SecretBuffer& key_pool() { return keys_; }
  std::vector<OpId>& refs() { return refs_; }

  void set_actor_ranks(std::vector<std::uint32_t> ranks) { ranks_ = std::move(ranks); }
  // Every element, map operation, update and index entry the set stores is taken from
  // `budget` (which must outlive the loading), and refused (TooLarge) when it does not fit.
  // Without a budget nothing is counted.
  void set_budget(StateBudget* budget) { budget_ = budget; }
  bool less(OpId a, OpId b) const {
    return a.counter != b.counter ? a.counter < b.counter : ranks_[a.actor] < ranks_[b.actor];
  }

  // The first document chunk, in its own order. `operations` is how many it holds: the first
  // sequence it fills reserves room for that many elements (at most what the budget allows),
  // so that a long text is not copied as its vectors grow. Untouched room costs address space
  // only.
  void expect_operations(std::uint64_t operations) { reserve_hint_ = operations; }
  std::expected<void, AutomergeError> append(const OpRecord& op);
  // After append(op) stored the insertion `op`: stores n more characters like it, each typed
  // after the one before (ids and values following op's), if op ends a run or can start one.
  // False (nothing stored) otherwise.
  bool append_typed_after(const OpRecord& op, std::uint64_t n);
  // Any other operation, in ascending id order.
  std::expected<void, AutomergeError> apply(const OpRecord& op);
  // After the last operation: resolves counters and checks marks.
  std::expected<void, AutomergeError> finish();

  std::expected<Value, AutomergeError> root_value(std::string_view key) const;
  std::expected<SecretBuffer, AutomergeError> text(const ObjectId& id) const;

  void wipe();

 private:
  // What an operation id points at. The values are packed into the counter keys (bits 62-63),
  // so they stay 1 to 3.
  enum class TargetKind : std::uint8_t { MapOp = 1, Element = 2, Update = 3 };

  struct Target {
    TargetKind kind = TargetKind::MapOp;
    std::uint32_t object = 0;
    std::uint32_t index = 0;
  };
  // The key of a target in counter_totals_: kind, object and index packed in 64 bits.
  static std::uint64_t target_key(Target t) {
    return (static_cast<std::uint64_t>(t.kind) << 62) | (std::uint64_t{t.object} << 32) | t.index;
  }

  std::expected<std::uint32_t, AutomergeError> object_index(OpId obj);
  std::expected<void, AutomergeError> add_object(const OpRecord& op);
  std::expected<void, AutomergeError> record_successors(const OpRecord& op, Target target,
                                                        bool is_counter);
  // Where an id is stored: the target and, for an element that is a run, the character's
  // place in it. Nothing when the id is unknown.
  struct Located {
    Target target;
    std::uint32_t offset = 0;
  };
  std::optional<Located> locate(OpId id) const;
  // The target of a located id, a character split off to stand alone.
  std::expected<Target, AutomergeError> single(const Located& found);
  // The element of sequence `object` that holds character `id`, split so that the character
  // ends it (for an insertion after it) or is alone (for an update or a deletion).
  enum class Part : std::uint8_t { Last, Alone };
  std::expected<std::uint32_t, AutomergeError> element_index(std::uint32_t object, OpId id,
                                                             Part part);
  // Splits run element `index` after its character `offset` (below its last): the characters
  // after it become a new element at the end of the object, hanging below this one.
  std::expected<std::uint32_t, AutomergeError> split_run(std::uint32_t object, std::uint32_t index,
                                                         std::uint32_t offset);
  // Makes the character `offset` of element `index` a part (see Part); its element index.
  std::expected<std::uint32_t, AutomergeError> isolate(std::uint32_t object, std::uint32_t index,
                                                       std::uint32_t offset, Part part);
  std::uint32_t run_length(const Object& o, std::uint32_t index) const;
  std::uint32_t& run_entry(Object& o, std::uint32_t index);
  // Builds the index of everything stored so far. `expand` replaces every run by its
  // characters first (an update inside the first document chunk needs single elements).
  std::expected<void, AutomergeError> index_all(bool expand);
  // Replaces the runs of an object by their characters.
  std::expected<void, AutomergeError> expand_runs(std::uint32_t object);
  // Adds an insertion to the run (or single character) that ends the sequence, if it extends it.
  bool extend_run(Object& o, const OpRecord& op);
  std::expected<void, AutomergeError> take(std::uint64_t n, std::uint64_t unit) {
    if (budget_ == nullptr) return {};
    return budget_->take(n, unit);
  }
  std::expected<void, AutomergeError> start_reordering(std::uint32_t object);
  // parent[i] for every element of a reordered object, from the references: false when one
  // names no element's last character.
  bool find_parents(Object& object) const;
  // False when some elements are not reachable from the head (references in a circle).
  bool build_order(Object& object);
  void mark_deleted(Target t);
  StoredValue value_of(Target t) const;
  Element make_element(OpId id, const StoredValue& v);
  StoredValue element_value(const Element& e) const;
  Value to_value(const StoredValue& v, OpId id) const;

  std::vector<Object> objects_;
  std::unordered_map<std::uint64_t, std::uint32_t> object_by_id_;
  std::uint64_t cached_object_key_ = 0;
  std::uint32_t cached_object_ = 0;
  // Every operation by id, built when the first operation outside the first document chunk
  // arrives: what was stored until then sorted by (actor, counter), a run under the id of its
  // first character; the tails split off runs since, by their first id; and what was stored
  // since by id.
  struct IndexEntry {
    std::uint64_t key = 0;  // actor << 32 | counter
    std::uint32_t object = 0;
    std::uint32_t index = 0;
    std::uint32_t length = 1;  // characters, for a run
    TargetKind kind = TargetKind::MapOp;
  };
  static std::uint64_t actor_key(OpId id) { return (std::uint64_t{id.actor} << 32) | id.counter; }
  std::vector<IndexEntry> base_index_;
  std::map<std::uint64_t, std::uint32_t> tails_;        // actor_key of a tail's first character
  std::unordered_map<std::uint64_t, Target> id_index_;  // by OpId::key
  bool indexed_ = false;
  StateBudget* budget_ = nullptr;
  std::uint64_t reserve_hint_ = 0;
  // Counter operations with successors, and increments: resolved by finish().
  std::vector<std::pair<Target, OpId>> counter_successors_;
  std::unordered_map<std::uint64_t, std::int64_t> increments_;
  std::unordered_map<std::uint64_t, std::int64_t> counter_totals_;  // by target, after finish()
  std::vector<StoredValue> element_values_;  // the out-of-line element values
  std::vector<std::uint32_t> ranks_;
  std::vector<OpId> refs_;
  SecretBuffer values_;
  SecretBuffer keys_;
};

}  // namespace vorn::automerge
