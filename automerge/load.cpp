// SPDX-License-Identifier: Apache-2.0
#include "automerge/load.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "automerge/chunk.h"

namespace vorn::automerge {
namespace {

// The reasons passed in are string literals throughout, so no document content enters an error
// made here.
AutomergeError err(AutomergeErrorKind kind, std::string_view reason) {
  return AutomergeError{kind, reason};
}
AutomergeError bad_ops(std::string_view reason) { return err(AutomergeErrorKind::BadOps, reason); }

// Column specifications (column id << 4 | type).
constexpr std::uint32_t kObjActor = 0x01, kObjCtr = 0x02, kKeyActor = 0x11, kKeyCtr = 0x13,
                        kKeyStr = 0x15, kIdActor = 0x21, kIdCtr = 0x23, kInsert = 0x34,
                        kAction = 0x42, kValMeta = 0x56, kValRaw = 0x57, kPredGroup = 0x70,
                        kPredActor = 0x71, kPredCtr = 0x73, kSuccGroup = 0x80, kSuccActor = 0x81,
                        kSuccCtr = 0x83, kExpand = 0x94, kMarkName = 0xa5;
// Change metadata columns of a document chunk.
constexpr std::uint32_t kChActor = 0x01, kChSeq = 0x03, kChMaxOp = 0x13, kChTime = 0x23,
                        kChMessage = 0x35, kChDepsGroup = 0x40, kChDepsIndex = 0x43,
                        kChExtraMeta = 0x56, kChExtraRaw = 0x57;

constexpr std::uint32_t kOpSpecs[] = {kObjActor,  kObjCtr,    kKeyActor,  kKeyCtr,  kKeyStr,
                                      kIdActor,   kIdCtr,     kInsert,    kAction,  kValMeta,
                                      kValRaw,    kPredGroup, kPredActor, kPredCtr, kSuccGroup,
                                      kSuccActor, kSuccCtr,   kExpand,    kMarkName};
constexpr std::uint32_t kChangeSpecs[] = {kChActor,     kChSeq,       kChMaxOp,
                                          kChTime,      kChMessage,   kChDepsGroup,
                                          kChDepsIndex, kChExtraMeta, kChExtraRaw};

// The bytes of the columns among `known` (the ones the reader decodes; others are skipped).
template <std::size_t N>
std::uint64_t decoded_bytes(const std::vector<Column>& columns, const std::uint32_t (&known)[N]) {
  std::uint64_t total = 0;
  for (const Column& c : columns)
    if (std::find(std::begin(known), std::end(known), c.spec) != std::end(known))
      total += c.data.size();
  return total;
}

// A document chunk after the first pass: its fields are read, but the columns are still encoded.
struct ParsedDocument {
  // Columns name actors by position in this list. If the file lists two actors already interned as
  // 4 and 1, the list is {4, 1} and a column value of 0 means global actor 4.
  std::vector<std::uint32_t> actors;  // global indices
  std::vector<ChangeHash> heads;
  std::vector<Column> change_columns;
  std::vector<Column> op_columns;
};

// One change chunk after the first pass. Its operations carry no ids of their own; decode_ops
// derives them from start_op and the author.
struct ParsedChange {
  ChangeHash hash{};
  std::vector<ChangeHash> deps;
  std::vector<std::uint32_t> actors;  // the author first
  // Lies between 1 and UINT32_MAX once parse_change has succeeded. Together with the author it
  // identifies the change in known_changes_.
  std::uint64_t seq = 0;
  // Counter of the first operation; those after it count up by one.
  std::uint64_t start_op = 0;
  std::vector<Column> op_columns;
};

struct ParsedChunk {
  // Tells which of the two members below was filled; the other keeps its default state.
  bool is_document = false;
  ParsedDocument document;
  ParsedChange change;
};

// One operation as its columns give it, before it is checked; a "null" flag says the column
// leaves that field out.
struct OpRow {
  std::uint64_t obj_actor = 0, obj_counter = 0, key_actor = 0, id_actor = 0, action = 0;
  std::uint64_t ref_count = 0;
  std::int64_t key_counter = 0, id_counter = 0;
  Bytes key_string, mark_name;
  RawValue value;
  bool insert = false, expand = false;
  bool obj_actor_null = false, obj_counter_null = false, key_actor_null = false,
       key_counter_null = false, key_string_null = false, id_actor_null = false,
       id_counter_null = false, action_null = false, ref_count_null = false, mark_name_null = false;
};

// The decoders of a chunk's operation columns, read in step one row at a time. A change chunk
// has no id columns (its ids follow from its first operation's) and references predecessors;
// a document chunk references successors.
class OpColumns {
 public:
  OpColumns(const std::vector<Column>& c, bool document, std::span<const std::uint8_t> key_column,
            std::span<const std::uint8_t> raw_column)
      : document_(document),
        obj_actor_(find_column(c, kObjActor)),
        obj_counter_(find_column(c, kObjCtr)),
        key_actor_(find_column(c, kKeyActor)),
        key_counter_(find_column(c, kKeyCtr)),
        key_string_(key_column),
        id_actor_(document ? find_column(c, kIdActor) : std::span<const std::uint8_t>{}),
        id_counter_(document ? find_column(c, kIdCtr) : std::span<const std::uint8_t>{}),
        insert_(find_column(c, kInsert)),
        action_(find_column(c, kAction)),
        value_(find_column(c, kValMeta), raw_column),
        ref_count_(find_column(c, document ? kSuccGroup : kPredGroup)),
        ref_actor_(find_column(c, document ? kSuccActor : kPredActor)),
        ref_counter_(find_column(c, document ? kSuccCtr : kPredCtr)),
        expand_(find_column(c, kExpand)),
        mark_name_(find_column(c, kMarkName)) {}

  // Reads the next row (its references stay to be read); the error of the first column that
  // fails, or None.
  [[gnu::always_inline]] ColumnError read_row(OpRow& row) {
    if (!obj_actor_.next(&row.obj_actor, &row.obj_actor_null)) return obj_actor_.error();
    if (!obj_counter_.next(&row.obj_counter, &row.obj_counter_null)) return obj_counter_.error();
    if (!key_actor_.next(&row.key_actor, &row.key_actor_null)) return key_actor_.error();
    if (!key_counter_.next(&row.key_counter, &row.key_counter_null)) return key_counter_.error();
    if (!key_string_.next(&row.key_string, &row.key_string_null)) return key_string_.error();
    if (document_) {
      if (!id_actor_.next(&row.id_actor, &row.id_actor_null)) return id_actor_.error();
      if (!id_counter_.next(&row.id_counter, &row.id_counter_null)) return id_counter_.error();
    }
    if (!insert_.next(&row.insert)) return insert_.error();
    if (!action_.next(&row.action, &row.action_null)) return action_.error();
    if (!value_.next(&row.value)) return value_.error();
    if (!ref_count_.next(&row.ref_count, &row.ref_count_null)) return ref_count_.error();
    if (!expand_.next(&row.expand)) return expand_.error();
    if (!mark_name_.next(&row.mark_name, &row.mark_name_null)) return mark_name_.error();
    return ColumnError::None;
  }

  // Reads the next reference of the current row.
  ColumnError read_reference(std::uint64_t* actor, bool* actor_null, std::int64_t* counter,
                             bool* counter_null) {
    if (!ref_actor_.next(actor, actor_null)) return ref_actor_.error();
    if (!ref_counter_.next(counter, counter_null)) return ref_counter_.error();
    return ColumnError::None;
  }

  // How many of the next rows repeat the current one with ids and element counters one
  // higher each time and a value of `value_length` bytes: the same character typed again.
  std::uint64_t repeating_rows(std::size_t value_length) const {
    std::uint64_t n = ~std::uint64_t{0};
    for (const std::uint64_t same :
         {obj_actor_.repeats(), obj_counter_.repeats(), key_actor_.repeats(),
          key_counter_.repeats_step(1), key_string_.repeats(), id_actor_.repeats(),
          id_counter_.repeats_step(1), insert_.repeats(), action_.repeats(),
          value_.repeats(value_length), ref_count_.repeats(), expand_.repeats(),
          mark_name_.repeats()})
      n = std::min(n, same);
    return n;
  }

  // Passes over n rows that repeating_rows counted.
  void skip_rows(std::uint64_t n, std::size_t value_length) {
    obj_actor_.skip(n);
    obj_counter_.skip(n);
    key_actor_.skip(n);
    key_counter_.skip(n, 1);
    key_string_.skip(n);
    id_actor_.skip(n);
    id_counter_.skip(n, 1);
    insert_.skip(n);
    action_.skip(n);
    value_.skip(n, value_length);
    ref_count_.skip(n);
    expand_.skip(n);
    mark_name_.skip(n);
  }

  // Every column ends with the last row: none holds more rows than the others.
  bool all_done() const {
    return obj_actor_.done() && obj_counter_.done() && key_actor_.done() && key_counter_.done() &&
           key_string_.done() && id_actor_.done() && id_counter_.done() && insert_.done() &&
           action_.done() && value_.done() && ref_count_.done() && ref_actor_.done() &&
           ref_counter_.done() && expand_.done() && mark_name_.done();
  }

 private:
  bool document_;
  UintDecoder obj_actor_;
  UintDecoder obj_counter_;
  UintDecoder key_actor_;
  DeltaDecoder key_counter_;
  StringDecoder key_string_;
  UintDecoder id_actor_;
  DeltaDecoder id_counter_;
  BoolDecoder insert_;
  UintDecoder action_;
  ValueDecoder value_;
  UintDecoder ref_count_;
  UintDecoder ref_actor_;
  DeltaDecoder ref_counter_;
  BoolDecoder expand_;
  StringDecoder mark_name_;
};

using OpCheck = std::expected<void, AutomergeError>;

// The chunk's actor numbers, in the order its columns index them, as the load numbers them.
bool global_actor(const std::vector<std::uint32_t>& actors, std::uint64_t local,
                  std::uint32_t* global) {
  if (local >= actors.size()) return false;
  *global = actors[static_cast<std::size_t>(local)];
  return true;
}

// The object the operation is in: both halves of its id, or neither (the root).
OpCheck set_object(const OpRow& row, const std::vector<std::uint32_t>& actors, OpRecord& op) {
  if (row.obj_actor_null != row.obj_counter_null) {
    return std::unexpected(bad_ops("half an object id"));
  }
  if (row.obj_actor_null) return {};
  if (row.obj_counter == 0 || row.obj_counter > UINT32_MAX ||
      !global_actor(actors, row.obj_actor, &op.obj.actor))
    return std::unexpected(bad_ops("invalid object id"));
  op.obj.counter = static_cast<std::uint32_t>(row.obj_counter);
  return {};
}

// The key: a map key (a string of the key column, which begins at key_base in the key pool),
// or a sequence element (an element id, counter 0 for the head).
OpCheck set_key(const OpRow& row, const std::vector<std::uint32_t>& actors, std::size_t key_base,
                const std::uint8_t* key_column_start, OpRecord& op) {
  if (!row.key_string_null) {
    op.key_is_string = true;
    op.key_offset = static_cast<std::uint32_t>(
        key_base + static_cast<std::size_t>(row.key_string.data - key_column_start));
    op.key_length = static_cast<std::uint32_t>(row.key_string.size);
    return {};
  }
  if (row.key_counter_null) return std::unexpected(bad_ops("operation without a key"));
  if (row.key_counter < 0 || row.key_counter > UINT32_MAX)
    return std::unexpected(bad_ops("invalid element id"));
  if (row.key_counter == 0) return {};
  if (row.key_actor_null || !global_actor(actors, row.key_actor, &op.key_element.actor))
    return std::unexpected(bad_ops("invalid element id"));
  op.key_element.counter = static_cast<std::uint32_t>(row.key_counter);
  return {};
}

// A document chunk's operation id, which must lie inside its actor's changes (max_ops: the
// highest counter of each actor's changes; none: not checked).
OpCheck set_document_id(const OpRow& row, const std::vector<std::uint32_t>& actors,
                        const std::vector<std::uint64_t>* max_ops, OpRecord& op) {
  if (row.id_actor_null || row.id_counter_null || row.id_counter < 1 ||
      row.id_counter > UINT32_MAX || !global_actor(actors, row.id_actor, &op.id.actor))
    return std::unexpected(bad_ops("invalid operation id"));
  op.id.counter = static_cast<std::uint32_t>(row.id_counter);
  if (max_ops != nullptr && static_cast<std::uint64_t>(row.id_counter) >
                                (*max_ops)[static_cast<std::size_t>(row.id_actor)])
    return std::unexpected(bad_ops("operation outside its changes (mismatching heads)"));
  return {};
}

// The action and its value: numbers held in the record, anything else as an offset into the
// value pool (value_base: where this chunk's raw values begin).
OpCheck set_action_and_value(const OpRow& row, std::size_t value_base, OpRecord& op) {
  if (row.action_null || row.action > 7) return std::unexpected(bad_ops("unrecognized action"));
  const RawValue& v = row.value;
  op.value.action = static_cast<Action>(row.action);
  op.value.type = v.type;
  switch (static_cast<ValueType>(v.type)) {
    case ValueType::Uint:
      op.value.payload = v.uint_value;
      break;
    case ValueType::Int:
    case ValueType::Counter:
    case ValueType::Timestamp:
      op.value.payload = static_cast<std::uint64_t>(v.int_value);
      break;
    case ValueType::Float:
      std::memcpy(&op.value.payload, &v.float_value, 8);
      break;
    default:
      op.value.payload = value_base + v.offset;
      op.value.length = static_cast<std::uint32_t>(v.length);
      break;
  }
  if (op.value.action == Action::Increment) {
    if (v.type == static_cast<std::uint8_t>(ValueType::Uint)) {
      op.value.payload = v.uint_value;
    } else if (v.type != static_cast<std::uint8_t>(ValueType::Int)) {
      return std::unexpected(bad_ops("increment without an integer"));
    }
  }
  if (op.value.action == Action::Mark) {
    op.mark_begin = !row.mark_name_null;
    op.value.type = op.mark_begin ? 1 : 0;
  }
  return {};
}

// Reads the row's `count` references (successors or predecessors) onto the end of `refs`.
OpCheck read_references(OpColumns& columns, std::uint64_t count,
                        const std::vector<std::uint32_t>& actors, std::vector<OpId>& refs,
                        OpRecord& op) {
  op.refs_offset = static_cast<std::uint32_t>(refs.size());
  op.refs_count = static_cast<std::uint32_t>(count);
  for (std::uint64_t r = 0; r < count; ++r) {
    std::uint64_t actor = 0;
    std::int64_t counter = 0;
    bool actor_null = false, counter_null = false;
    if (const ColumnError e = columns.read_reference(&actor, &actor_null, &counter, &counter_null);
        e != ColumnError::None)
      return std::unexpected(column_error(e));
    OpId ref;
    if (actor_null || counter_null || counter < 1 || counter > UINT32_MAX ||
        !global_actor(actors, actor, &ref.actor))
      return std::unexpected(bad_ops("invalid operation reference"));
    ref.counter = static_cast<std::uint32_t>(counter);
    refs.push_back(ref);
  }
  return {};
}

// An insertion of one character after the element its own id follows: the start of what
// may be a run of characters typed in order.
bool starts_typed_run(const OpRecord& op) {
  return op.insert && op.value.action == Action::Set &&
         op.value.type == static_cast<std::uint8_t>(ValueType::String) && op.value.length != 0 &&
         op.refs_count == 0 && !op.key_is_string && op.key_element.actor == op.id.actor &&
         op.key_element.counter + 1 == op.id.counter;
}

class Loader {
 public:
  explicit Loader(std::span<const std::uint8_t> bytes) : bytes_(bytes), budget_(bytes.size()) {
    state_.left = kStateBytesLimit;
  }

  std::expected<std::unique_ptr<OpSet>, AutomergeError> run();

 private:
  std::expected<std::uint32_t, AutomergeError> intern_actor(std::span<const std::uint8_t> id);
  std::expected<void, AutomergeError> parse_document(std::span<const std::uint8_t> contents,
                                                     ParsedDocument& doc);
  std::expected<void, AutomergeError> parse_change(const Chunk& chunk, ParsedChange& change);
  std::expected<void, AutomergeError> read_document_changes(const ParsedDocument& doc,
                                                            std::vector<std::uint64_t>& max_ops);
  template <class Sink>
  std::expected<void, AutomergeError> decode_ops(const std::vector<Column>& columns,
                                                 const std::vector<std::uint32_t>& actors,
                                                 bool document, std::uint64_t start_op,
                                                 const std::vector<std::uint64_t>* max_ops,
                                                 std::uint64_t op_bytes, bool typed_runs,
                                                 Sink&& sink);
  // The steps of run(), in order.
  std::expected<void, AutomergeError> parse_chunks();
  void rank_actors();
  std::expected<void, AutomergeError> load_documents();
  std::expected<void, AutomergeError> load_changes();
  std::expected<void, AutomergeError> apply_later();
  // Counts n items of unit_bytes each against the limits of load.h (unit_bytes 0: the state
  // counts them itself).
  std::expected<void, AutomergeError> charge(std::uint64_t n, std::uint64_t unit_bytes);
  // Appends a column to a pool; an empty pool takes over the inflated buffer that holds the
  // column instead of copying it.
  void adopt_or_append(SecretBuffer& pool, std::span<const std::uint8_t> column);

  std::span<const std::uint8_t> bytes_;
  InflateBudget budget_;
  std::vector<SecretBuffer> inflated_;
  std::unordered_map<std::string, std::uint32_t> actor_ids_;
  std::vector<std::string> actor_bytes_;
  std::set<std::pair<std::uint32_t, std::uint64_t>> known_changes_;  // (actor, seq)
  std::uint64_t items_charged_ = 0;
  std::uint64_t column_bytes_ = 0;  // of the columns decoded, inflated
  StateBudget state_;
  std::vector<ParsedChunk> chunks_;
  std::vector<OpRecord> later_;        // operations outside the first document chunk
  std::set<ChangeHash> known_hashes_;  // the heads of the documents
  bool any_document_ = false;
  std::unique_ptr<OpSet> ops_ = std::make_unique<OpSet>();
};

void Loader::adopt_or_append(SecretBuffer& pool, std::span<const std::uint8_t> column) {
  if (pool.empty() && !column.empty()) {
    for (SecretBuffer& b : inflated_) {
      if (b.data() == column.data() && b.size() == column.size()) {
        pool = std::move(b);  // the bytes stay where they are: spans into them stay valid
        return;
      }
    }
  }
  pool.append(column);
}

std::expected<void, AutomergeError> Loader::charge(std::uint64_t n, std::uint64_t unit_bytes) {
  const std::uint64_t limit = item_limit(column_bytes_);
  if (n > limit || items_charged_ > limit - n)
    return std::unexpected(err(AutomergeErrorKind::TooLarge, "too many operations"));
  items_charged_ += n;
  return state_.take(n, unit_bytes);
}

std::expected<std::uint32_t, AutomergeError> Loader::intern_actor(
    std::span<const std::uint8_t> id) {
  std::string key(reinterpret_cast<const char*>(id.data()), id.size());
  auto [it, inserted] = actor_ids_.emplace(key, static_cast<std::uint32_t>(actor_bytes_.size()));
  if (inserted) actor_bytes_.push_back(std::move(key));
  return it->second;
}

std::expected<void, AutomergeError> Loader::parse_document(std::span<const std::uint8_t> contents,
                                                           ParsedDocument& doc) {
  FieldReader r(contents);
  auto actor_count = r.uleb();
  if (!actor_count) return std::unexpected(actor_count.error());
  if (*actor_count > contents.size())
    return std::unexpected(err(AutomergeErrorKind::Truncated, "actor list cut short"));
  for (std::uint64_t i = 0; i < *actor_count; ++i) {
    auto id = r.length_prefixed();
    if (!id) return std::unexpected(id.error());
    auto g = intern_actor(*id);
    if (!g) return std::unexpected(g.error());
    doc.actors.push_back(*g);
  }
  auto head_count = r.uleb();
  if (!head_count) return std::unexpected(head_count.error());
  if (*head_count > contents.size() / 32)
    return std::unexpected(err(AutomergeErrorKind::Truncated, "heads cut short"));
  for (std::uint64_t i = 0; i < *head_count; ++i) {
    auto h = r.bytes(32);
    if (!h) return std::unexpected(h.error());
    ChangeHash hash;
    std::memcpy(hash.data(), h->data(), 32);
    doc.heads.push_back(hash);
  }
  auto change_layout = r.column_layout();
  if (!change_layout) return std::unexpected(change_layout.error());
  auto op_layout = r.column_layout();
  if (!op_layout) return std::unexpected(op_layout.error());
  auto change_columns = r.column_data(*change_layout, budget_, inflated_);
  if (!change_columns) return std::unexpected(change_columns.error());
  auto op_columns = r.column_data(*op_layout, budget_, inflated_);
  if (!op_columns) return std::unexpected(op_columns.error());
  doc.change_columns = std::move(*change_columns);
  doc.op_columns = std::move(*op_columns);
  column_bytes_ +=
      decoded_bytes(doc.change_columns, kChangeSpecs) + decoded_bytes(doc.op_columns, kOpSpecs);
  // What follows (the indices of the heads among the changes) is not needed to read the state.
  return {};
}

std::expected<void, AutomergeError> Loader::parse_change(const Chunk& chunk, ParsedChange& change) {
  FieldReader r(chunk.contents);
  change.hash = chunk.hash;
  auto dep_count = r.uleb();
  if (!dep_count) return std::unexpected(dep_count.error());
  if (*dep_count > chunk.contents.size() / 32)
    return std::unexpected(err(AutomergeErrorKind::Truncated, "dependencies cut short"));
  for (std::uint64_t i = 0; i < *dep_count; ++i) {
    auto h = r.bytes(32);
    if (!h) return std::unexpected(h.error());
    ChangeHash hash;
    std::memcpy(hash.data(), h->data(), 32);
    change.deps.push_back(hash);
  }
  auto author = r.length_prefixed();
  if (!author) return std::unexpected(author.error());
  auto seq = r.uleb();
  if (!seq) return std::unexpected(seq.error());
  auto start_op = r.uleb();
  if (!start_op) return std::unexpected(start_op.error());
  auto time = r.sleb();
  if (!time) return std::unexpected(time.error());
  auto message = r.length_prefixed();
  if (!message) return std::unexpected(message.error());
  auto other_count = r.uleb();
  if (!other_count) return std::unexpected(other_count.error());
  if (*other_count > chunk.contents.size())
    return std::unexpected(err(AutomergeErrorKind::Truncated, "actor list cut short"));
  auto a = intern_actor(*author);
  if (!a) return std::unexpected(a.error());
  change.actors.push_back(*a);
  for (std::uint64_t i = 0; i < *other_count; ++i) {
    auto id = r.length_prefixed();
    if (!id) return std::unexpected(id.error());
    auto g = intern_actor(*id);
    if (!g) return std::unexpected(g.error());
    change.actors.push_back(*g);
  }
  auto layout = r.column_layout();
  if (!layout) return std::unexpected(layout.error());
  auto columns = r.column_data(*layout, budget_, inflated_);
  if (!columns) return std::unexpected(columns.error());
  change.op_columns = std::move(*columns);
  column_bytes_ += decoded_bytes(change.op_columns, kOpSpecs);
  change.seq = *seq;
  change.start_op = *start_op;
  if (change.seq == 0 || change.seq > UINT32_MAX)
    return std::unexpected(bad_ops("invalid change sequence number"));
  if (change.start_op == 0 || change.start_op > UINT32_MAX)
    return std::unexpected(bad_ops("counter too large"));
  // The rest is extra bytes, kept by Automerge but without meaning for the state.
  return {};
}

std::expected<void, AutomergeError> Loader::read_document_changes(
    const ParsedDocument& doc, std::vector<std::uint64_t>& max_ops) {
  const auto& c = doc.change_columns;
  std::uint64_t count = 0;
  ColumnError ce = ColumnError::None;
  if (!count_rle_items<column_detail::UlebValue>(find_column(c, kChActor), UINT32_MAX, &count, &ce))
    return std::unexpected(column_error(ce));
  auto charged = charge(count, kChangeBytes);
  if (!charged) return charged;
  UintDecoder actor(find_column(c, kChActor));
  DeltaDecoder seq(find_column(c, kChSeq));
  DeltaDecoder max_op(find_column(c, kChMaxOp));
  DeltaDecoder time(find_column(c, kChTime));
  StringDecoder message(find_column(c, kChMessage));
  UintDecoder deps_group(find_column(c, kChDepsGroup));
  DeltaDecoder deps_index(find_column(c, kChDepsIndex));
  ValueDecoder extra(find_column(c, kChExtraMeta), find_column(c, kChExtraRaw));
  max_ops.assign(doc.actors.size(), 0);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t a = 0;
    std::int64_t s = 0, m = 0, t = 0;
    Bytes msg;
    std::uint64_t groups = 0;
    RawValue x;
    bool null_a = false, null_s = false, null_m = false, null_t = false, null_msg = false,
         null_g = false;
    if (!actor.next(&a, &null_a)) return std::unexpected(column_error(actor.error()));
    if (!seq.next(&s, &null_s)) return std::unexpected(column_error(seq.error()));
    if (!max_op.next(&m, &null_m)) return std::unexpected(column_error(max_op.error()));
    if (!time.next(&t, &null_t)) return std::unexpected(column_error(time.error()));
    if (!message.next(&msg, &null_msg)) return std::unexpected(column_error(message.error()));
    if (!deps_group.next(&groups, &null_g))
      return std::unexpected(column_error(deps_group.error()));
    if (!extra.next(&x)) return std::unexpected(column_error(extra.error()));
    if (null_a || a >= doc.actors.size())
      return std::unexpected(bad_ops("change by an unknown actor"));
    if (null_s || s < 1 || s > UINT32_MAX)
      return std::unexpected(bad_ops("invalid change sequence number"));
    if (null_m || m < 0 || m > UINT32_MAX) return std::unexpected(bad_ops("invalid max op"));
    if (null_g) groups = 0;
    auto dep_charge = charge(groups, 0);
    if (!dep_charge) return dep_charge;
    for (std::uint64_t d = 0; d < groups; ++d) {
      std::int64_t index = 0;
      bool null_i = false;
      if (!deps_index.next(&index, &null_i))
        return std::unexpected(column_error(deps_index.error()));
      if (null_i || index < 0 || static_cast<std::uint64_t>(index) >= count)
        return std::unexpected(bad_ops("dependency on an unknown change"));
    }
    max_ops[a] = std::max<std::uint64_t>(max_ops[a], static_cast<std::uint64_t>(m));
    known_changes_.emplace(doc.actors[a], static_cast<std::uint64_t>(s));
  }
  if (!actor.done() || !seq.done() || !max_op.done() || !time.done() || !message.done() ||
      !deps_group.done() || !deps_index.done() || !extra.done())
    return std::unexpected(err(AutomergeErrorKind::BadColumn, "change columns of unequal lengths"));
  return {};
}

template <class Sink>
std::expected<void, AutomergeError> Loader::decode_ops(const std::vector<Column>& c,
                                                       const std::vector<std::uint32_t>& actors,
                                                       bool document, std::uint64_t start_op,
                                                       const std::vector<std::uint64_t>* max_ops,
                                                       std::uint64_t op_bytes, bool typed_runs,
                                                       Sink&& sink) {
  std::uint64_t count = 0;
  ColumnError ce = ColumnError::None;
  if (!count_rle_items<column_detail::UlebValue>(find_column(c, kAction), UINT32_MAX, &count, &ce))
    return std::unexpected(column_error(ce));
  auto charged = charge(count, op_bytes);
  if (!charged) return charged;
  if (!document && start_op + count - (count == 0 ? 0 : 1) > UINT32_MAX)
    return std::unexpected(bad_ops("counter too large"));

  OpSet& set = *ops_;
  const std::span<const std::uint8_t> key_column = find_column(c, kKeyStr);
  const std::span<const std::uint8_t> raw_column = find_column(c, kValRaw);
  const std::size_t key_base = set.key_pool().size();
  const std::size_t value_base = set.value_pool().size();
  if (key_base + key_column.size() > UINT32_MAX || value_base + raw_column.size() > UINT32_MAX)
    return std::unexpected(err(AutomergeErrorKind::TooLarge, "document too large"));
  set.key_pool().append(key_column);
  adopt_or_append(set.value_pool(), raw_column);

  OpColumns columns(c, document, key_column, raw_column);
  // The characters typed in order after `op` (an insertion just stored, whose actor is the
  // chunk's `local_actor`) are stored as a whole and their rows passed over. Returns how many
  // were taken, at most `left`.
  auto take_typed_run = [&](const OpRecord& op, std::uint64_t local_actor,
                            std::uint64_t left) -> std::uint64_t {
    if (max_ops == nullptr || !starts_typed_run(op)) return 0;
    const std::uint64_t n =
        std::min({left, (*max_ops)[static_cast<std::size_t>(local_actor)] - op.id.counter,
                  columns.repeating_rows(op.value.length)});
    if (n == 0 || !set.append_typed_after(op, n)) return 0;
    columns.skip_rows(n, op.value.length);
    return n;
  };

  std::vector<OpId>& refs = set.refs();
  for (std::uint64_t i = 0; i < count; ++i) {
    OpRow row;
    if (const ColumnError e = columns.read_row(row); e != ColumnError::None)
      return std::unexpected(column_error(e));
    OpRecord op;
    if (auto r = set_object(row, actors, op); !r) return r;
    if (auto r = set_key(row, actors, key_base, key_column.data(), op); !r) return r;
    if (document) {
      if (auto r = set_document_id(row, actors, max_ops, op); !r) return r;
    } else {
      op.id = OpId{static_cast<std::uint32_t>(start_op + i), actors[0]};
    }
    op.insert = row.insert;
    if (auto r = set_action_and_value(row, value_base, op); !r) return r;
    const std::uint64_t ref_count = row.ref_count_null ? 0 : row.ref_count;
    if (ref_count > 0) {
      if (auto r = charge(ref_count, kReferenceBytes); !r) return r;
      if (auto r = read_references(columns, ref_count, actors, refs, op); !r) return r;
    }
    op.refs_are_successors = document;
    if (auto r = sink(op); !r) return r;
    if (typed_runs) i += take_typed_run(op, row.id_actor, count - 1 - i);
  }
  if (!columns.all_done())
    return std::unexpected(
        err(AutomergeErrorKind::BadColumn, "operation columns of unequal lengths"));
  return {};
}

// The operations of a chunk's columns (0 when the action column is malformed: decode_ops
// reports that).
std::uint64_t count_operations(const std::vector<Column>& columns) {
  std::uint64_t count = 0;
  ColumnError ce = ColumnError::None;
  if (!count_rle_items<column_detail::UlebValue>(find_column(columns, kAction), UINT32_MAX, &count,
                                                 &ce))
    return 0;
  return count;
}

// Step 1: every chunk's framing, checksum, fields and column layout.
std::expected<void, AutomergeError> Loader::parse_chunks() {
  std::size_t offset = 0;
  while (offset < bytes_.size()) {
    std::size_t consumed = 0;
    SecretBuffer inflated;
    auto chunk = read_chunk(bytes_.subspan(offset), &consumed, budget_, inflated);
    if (!chunk) return std::unexpected(chunk.error());
    if (!inflated.empty()) inflated_.push_back(std::move(inflated));
    offset += consumed;
    ParsedChunk parsed;
    if (chunk->type == ChunkType::Document) {
      parsed.is_document = true;
      auto ok = parse_document(chunk->contents, parsed.document);
      if (!ok) return std::unexpected(ok.error());
    } else {
      auto ok = parse_change(*chunk, parsed.change);
      if (!ok) return std::unexpected(ok.error());
    }
    chunks_.push_back(std::move(parsed));
  }
  return {};
}

// Step 2: operation ids compare by counter, then by actor id bytes.
void Loader::rank_actors() {
  std::vector<std::uint32_t> order(actor_bytes_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return actor_bytes_[a] < actor_bytes_[b]; });
  std::vector<std::uint32_t> ranks(actor_bytes_.size());
  for (std::uint32_t r = 0; r < order.size(); ++r) ranks[order[r]] = r;
  ops_->set_actor_ranks(std::move(ranks));
}

// Step 3: documents, their change metadata and then their operations. The first chunk, when
// it is a document, is stored in its own order; the others' operations go to later_.
std::expected<void, AutomergeError> Loader::load_documents() {
  for (std::size_t i = 0; i < chunks_.size(); ++i) {
    if (!chunks_[i].is_document) continue;
    any_document_ = true;
    const ParsedDocument& doc = chunks_[i].document;
    for (const ChangeHash& h : doc.heads) known_hashes_.insert(h);
    std::vector<std::uint64_t> max_ops;
    auto ok = read_document_changes(doc, max_ops);
    if (!ok) return std::unexpected(ok.error());
    const bool first = i == 0;
    if (first)
      ops_->expect_operations(
          std::min(count_operations(doc.op_columns), item_limit(column_bytes_)));
    auto decoded =
        first ? decode_ops(doc.op_columns, doc.actors, true, 0, &max_ops, 0, true,
                           [&](const OpRecord& op) { return ops_->append(op); })
              : decode_ops(doc.op_columns, doc.actors, true, 0, &max_ops, kOtherOpBytes, false,
                           [&](const OpRecord& op) -> std::expected<void, AutomergeError> {
                             later_.push_back(op);
                             return {};
                           });
    if (!decoded) return std::unexpected(decoded.error());
  }
  return {};
}

// Step 4: change chunks. The ones already present are skipped; the dependencies of the others
// are checked and their operations go to later_.
std::expected<void, AutomergeError> Loader::load_changes() {
  std::set<ChangeHash> change_hashes;
  for (const ParsedChunk& c : chunks_)
    if (!c.is_document) change_hashes.insert(c.change.hash);
  std::set<ChangeHash> applied;
  for (const ParsedChunk& c : chunks_) {
    if (c.is_document) continue;
    const ParsedChange& change = c.change;
    if (!applied.insert(change.hash).second) continue;
    if (!known_changes_.emplace(change.actors[0], change.seq).second) continue;
    for (const ChangeHash& dep : change.deps) {
      // A dependency inside a document chunk is known by its hash only when it is a head; the
      // others are taken to be there (a document holds the whole history before its heads).
      if (!change_hashes.contains(dep) && !known_hashes_.contains(dep) && !any_document_)
        return std::unexpected(
            err(AutomergeErrorKind::MissingDependencies, "a change's dependencies are missing"));
    }
    auto decoded =
        decode_ops(change.op_columns, change.actors, false, change.start_op, nullptr, kOtherOpBytes,
                   false, [&](const OpRecord& op) -> std::expected<void, AutomergeError> {
                     later_.push_back(op);
                     return {};
                   });
    if (!decoded) return std::unexpected(decoded.error());
  }
  return {};
}

// Step 5: the operations outside the first document, in operation-id order.
std::expected<void, AutomergeError> Loader::apply_later() {
  if (later_.empty()) return {};
  std::vector<std::uint32_t> by_id(later_.size());
  std::iota(by_id.begin(), by_id.end(), 0u);
  // Equal ids keep their order: the index breaks the tie. (Not stable_sort: with GCC 12's
  // library it makes clang warn about a deprecated helper inside that library.)
  std::sort(by_id.begin(), by_id.end(), [&](std::uint32_t a, std::uint32_t b) {
    if (ops_->less(later_[a].id, later_[b].id)) return true;
    if (ops_->less(later_[b].id, later_[a].id)) return false;
    return a < b;
  });
  for (std::uint32_t index : by_id) {
    auto ok = ops_->apply(later_[index]);
    if (!ok) return std::unexpected(ok.error());
  }
  return {};
}

std::expected<std::unique_ptr<OpSet>, AutomergeError> Loader::run() {
  struct WipeOnExit {  // the records hold decoded values
    std::vector<OpRecord>& records;
    ~WipeOnExit() {
      if (!records.empty()) secure_wipe(records.data(), records.size() * sizeof(OpRecord));
    }
  } wipe_later{later_};
  auto parsed = parse_chunks();
  if (!parsed) return std::unexpected(parsed.error());
  rank_actors();
  ops_->set_budget(&state_);  // the state counts what it stores
  auto documents = load_documents();
  if (!documents) return std::unexpected(documents.error());
  auto changes = load_changes();
  if (!changes) return std::unexpected(changes.error());
  auto applied = apply_later();
  if (!applied) return std::unexpected(applied.error());
  auto finished = ops_->finish();
  if (!finished) return std::unexpected(finished.error());
  ops_->set_budget(nullptr);  // the loader ends here
  return std::move(ops_);
}

}  // namespace

std::uint64_t item_limit(std::uint64_t column_bytes) {
  return kItemsPerColumnByte * column_bytes + kItemsFree;
}

std::expected<std::unique_ptr<OpSet>, AutomergeError> load_op_set(
    std::span<const std::uint8_t> bytes) {
  Loader loader(bytes);
  return loader.run();
}

}  // namespace vorn::automerge
