/*
 * Turns one `CoreRequest` into the coroutine that does its work and gathers the differing results
 * into one `CoreReply`. `dispatch_core_request` visits the request's variant with `Dispatch`,
 * whose overload for the kind picks a path: `reply_of` or `done` for routines that take the shared
 * bridge state, `on_engine` for work on an open connection. On the engine path the request is
 * moved into the coroutine's own frame, so engine calls can be given references to its fields. The
 * state is held through a shared pointer, which keeps it alive while a request still runs.
 */
#include "core/bridge/dispatch.h"

#include <type_traits>
#include <utility>

#include "core/admin/database_list.h"
#include "core/admin/end_server_session.h"
#include "core/bridge/connection_lifecycle.h"
#include "core/bridge/open_via_tunnel.h"
#include "core/bridge/page_guards.h"
#include "core/bridge/request_kinds.h"

namespace vesk::core {

namespace {

using Answer = base::Async<Result<CoreReply>>;

// Suits routines that already give a `Result`: a value becomes the `CoreReply` alternative of type
// `T`, and an error passes through unchanged, with none of the lost-connection handling of
// `on_engine`. Taking `work` by value keeps it in this frame until it finishes.
template <class T>
Answer reply_of(base::Async<Result<T>> work) {
  co_return to_core_reply(co_await std::move(work));
}

// For work whose return value cannot carry a failure: the answer is `Done` once it has finished.
Answer done(base::Async<void> work) {
  co_await std::move(work);
  co_return CoreReply(Done{});
}

Answer done_at_once() { co_return CoreReply(Done{}); }

// One engine operation on the request's open connection. `call` gives the
// operation's awaitable; the request stays in this frame while it runs.
template <class R, class Call>
Answer on_engine(std::shared_ptr<BridgeState> state, R request, Call call) {
  Result<EngineHandle> engine = find_open_connection(*state, request.connection);
  // A failed lookup returns before `call` is made, and its error skips the lost-connection step
  // below.
  if (!engine) co_return fail(std::move(engine.error()));
  // Held here for the whole call: a close may drop the registry's reference
  // meanwhile.
  const EngineHandle held = std::move(*engine);
  // `call` gets references to `held` and `request`, both kept in this coroutine's frame, so they
  // stay valid until the awaited operation ends.
  Result<typename R::Reply> result = co_await call(*state, held, request);
  if (!result) {
    // The test uses `R::kind`, the kind of the record given to `on_engine`, which can differ from
    // the kind that arrived: an `ApplyRowBatch` is judged as `SaveRowEdits`.
    if (reports_lost_connection(R::kind)) co_return fail(lost_connection_error(std::move(result.error())));
    co_return fail(std::move(result.error()));
  }
  // The alternative is named by type, so `Reply` must occur exactly once in `CoreReply` or this
  // does not compile. An estimate of 42 is stored as `std::optional<std::uint64_t>`, not as the
  // `std::int64_t` of a count; an empty optional is a successful answer too.
  co_return CoreReply(std::in_place_type<typename R::Reply>, std::move(*result));
}

// Each overload is a plain function that returns a coroutine, so its parameter `r` ends with the
// call and whatever the work needs must be moved or copied onward. `std::visit` needs an overload
// for each kind, so adding one to `CoreRequest` without handling it here stops the build.
struct Dispatch {
  std::shared_ptr<BridgeState> state;

  // The three opening kinds carry settings instead of a connection handle, so they cannot go
  // through `on_engine`, which reads `request.connection`.
  Answer operator()(requests::TestConnection r) { return reply_of(test_connection(state, std::move(r.open))); }
  Answer operator()(requests::ListDatabasesForSpec r) {
    return reply_of(list_databases_for_spec(state, std::move(r.open)));
  }
  Answer operator()(requests::OpenConnection r) { return reply_of(open_connection(state, std::move(r.open))); }
  Answer operator()(requests::CloseConnection r) { return done(close_connection(state, r.connection)); }
  Answer operator()(requests::OpenSqlSession r) { return reply_of(open_sql_session(state, r)); }
  // Names a session, not a connection, so no connection is looked up here.
  Answer operator()(requests::CloseSqlSession r) { return done(close_sql_session(state, r.session)); }

  Answer operator()(requests::ListTables r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto&) { return e->list_tables(); });
  }
  Answer operator()(requests::TableColumns r) {
    return on_engine(state, std::move(r),
                     [](BridgeState&, const EngineHandle& e, auto& q) { return e->grid_columns(q.table); });
  }
  Answer operator()(requests::TableStructure r) {
    return on_engine(state, std::move(r),
                     [](BridgeState&, const EngineHandle& e, auto& q) { return e->table_structure(q.table); });
  }
  Answer operator()(requests::AllColumns r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto&) { return e->all_columns(); });
  }
  Answer operator()(requests::ListObjects r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto&) { return e->list_objects(); });
  }
  Answer operator()(requests::ReviewObjectDefinition r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto& q) {
      return e->review_object_change(q.object, q.definition);
    });
  }
  Answer operator()(requests::ApplyObjectDefinition r) {
    return on_engine(state, std::move(r),
                     [](BridgeState&, const EngineHandle& e, auto& q) { return e->apply_object_change(q.plan); });
  }
  Answer operator()(requests::PlanTableDraft r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto& q) {
      return e->plan_schema_change(q.table, q.change);
    });
  }
  Answer operator()(requests::PlanSchemaBatch r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto& q) {
      return e->plan_schema_changes(q.table, q.changes);
    });
  }
  Answer operator()(requests::ApplySchemaDraft r) {
    return on_engine(state, std::move(r),
                     [](BridgeState&, const EngineHandle& e, auto& q) { return e->apply_schema_plan(q.plan); });
  }
  Answer operator()(requests::PrepareImport r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto& q) {
      // Rows and key columns may be given up here because `on_engine` calls the lambda once and
      // does not read the request afterwards.
      return import_rows(e, q.table, std::move(q.rows), std::move(q.key_columns));
    });
  }
  Answer operator()(requests::CountRows r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto& q) {
      return e->count_rows(q.table, q.columns, q.filter);
    });
  }
  Answer operator()(requests::FetchTablePage r) {
    return on_engine(state, std::move(r), [](BridgeState& s, const EngineHandle& e, auto& q) {
      // A guarded page hands over the whole request, since the page key and sequence are needed
      // along with the table and page. Both returns must have the same type, as the lambda's
      // return type is deduced from them.
      if (q.guard) return fetch_guarded_page(s, e, std::move(q));
      return e->fetch_page(q.table, q.columns, q.page);
    });
  }
  Answer operator()(requests::DistinctValues r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto& q) {
      return e->distinct_values(q.table, q.column, q.limit);
    });
  }
  Answer operator()(requests::ApplyRowBatch r) {
    // Saved as one table of `save_rows`, which compares the key the rows
    // were staged under.
    std::vector<TableEdits> edits;
    // The fields are filled by position, so their order here must match `TableEdits`.
    edits.push_back(TableEdits{std::move(r.table), std::move(r.updates), std::move(r.inserts), std::move(r.deletes),
                               std::move(r.key_columns)});
    // Both kinds answer with `RowSaveCounts`, so the switch of record does not change the reply
    // type.
    requests::SaveRowEdits batch{.connection = r.connection, .edits = std::move(edits)};
    return on_engine(state, std::move(batch), [](BridgeState&, const EngineHandle& e, auto& q) { return e->save_rows(q.edits); });
  }
  Answer operator()(requests::SaveRowEdits r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto& q) { return e->save_rows(q.edits); });
  }
  Answer operator()(requests::EstimateRowCount r) {
    return on_engine(state, std::move(r),
                     [](BridgeState&, const EngineHandle& e, auto& q) { return e->estimate_row_count(q.table); });
  }
  Answer operator()(requests::EnumLabels r) {
    return on_engine(state, std::move(r),
                     [](BridgeState&, const EngineHandle& e, auto& q) { return e->enum_labels(q.table); });
  }
  Answer operator()(requests::ReadCell r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto& q) {
      return e->reread_row(q.table, q.columns, q.key, q.column);
    });
  }
  Answer operator()(requests::ListDatabases r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto&) { return database_list(e); });
  }
  Answer operator()(requests::ListServerSessions r) {
    return on_engine(state, std::move(r),
                     [](BridgeState&, const EngineHandle& e, auto&) { return list_server_sessions(*e); });
  }
  Answer operator()(requests::EndServerSession r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto& q) {
      return end_server_session(*e, q.session_id, q.cancel);
    });
  }
  Answer operator()(requests::ListRoles r) {
    return on_engine(state, std::move(r), [](BridgeState&, const EngineHandle& e, auto&) { return list_roles(*e); });
  }
  Answer operator()(requests::ServerStatistics r) {
    return on_engine(state, std::move(r),
                     [](BridgeState&, const EngineHandle& e, auto&) { return server_statistics(*e); });
  }

  // Handled by the bridge loop itself; never dispatched in practice.
  Answer operator()(requests::Explain) { return done_at_once(); }
  // These overloads have to exist for the visit to compile. Their reply holds `Done`, whatever
  // `Reply` the record itself names.
  Answer operator()(requests::RunOnSession) { return done_at_once(); }
  Answer operator()(requests::StreamRows) { return done_at_once(); }
  Answer operator()(requests::ImportRows) { return done_at_once(); }
  Answer operator()(requests::ExportRows) { return done_at_once(); }
  Answer operator()(requests::SearchStart) { return done_at_once(); }
  Answer operator()(requests::RunScriptAtomic) { return done_at_once(); }
  Answer operator()(requests::RunScript) { return done_at_once(); }
  Answer operator()(requests::Cancel) { return done_at_once(); }
  Answer operator()(requests::SetPageRequests) { return done_at_once(); }
  // The wrapped request is not unpacked: it is destroyed together with the parameter, without
  // running.
  Answer operator()(requests::Cancellable) { return done_at_once(); }
  Answer operator()(requests::ForgetPageKey) { return done_at_once(); }
};

}  // namespace

// Both parameters are taken by value because this is a coroutine: they then live in its frame
// until the work is finished.
base::Async<Result<CoreReply>> dispatch_core_request(CoreRequest request, std::shared_ptr<BridgeState> state) {
  Dispatch dispatch{std::move(state)};
  // The active alternative is moved into the overload's parameter, so `request` must not be read
  // after this line.
  co_return co_await std::visit(dispatch, std::move(request.value));
}

}  // namespace vesk::core
