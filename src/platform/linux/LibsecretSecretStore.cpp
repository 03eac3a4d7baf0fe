// GLib's headers before Qt's: Qt's `signals` keyword macro would break them.
#include <libsecret/secret.h>

#include "platform/linux/LibsecretSecretStore.h"

#include <memory>

namespace diruzu {

namespace {

const SecretSchema kSchema = {"ai.corvane.GenericPassword",
                              SECRET_SCHEMA_NONE,
                              {
                                  {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                              },
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

// Once an operation is cancelled for taking too long, it gets this much more
// time to finish cancelling before the call gives up on it.
constexpr guint kCancelGraceMilliseconds = 1000;

struct GObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ErrorPtr {
    GError* error = nullptr;
    ~ErrorPtr() { g_clear_error(&error); }
    GError** out() { return &error; }
    // Calls are only ever cancelled for taking too long (this call, or an
    // earlier one whose connection attempt this call joined).
    bool wasCancelled() const { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }
    QString message() const
    {
        return error ? QString::fromUtf8(error->message) : QStringLiteral("the Secret Service gave no reason");
    }
};

// One asynchronous libsecret call made synchronous on a private GLib context
// (so no other event source of this thread runs meanwhile) and bounded in
// time: when the deadline passes, the call is cancelled.
class BoundedCall {
public:
    explicit BoundedCall(std::chrono::milliseconds timeout)
        : m_context(g_main_context_new()), m_deadline(g_get_monotonic_time() + timeout.count() * 1000)
    {
        g_main_context_push_thread_default(m_context);
    }
    ~BoundedCall()
    {
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    // Starts `start(cancellable, callback, userData)` and runs the private
    // context until it completes. Returns its result (to pass to the
    // matching _finish function), or null when it did not finish in time.
    template <typename Start>
    GObjectPtr<GAsyncResult> run(Start start)
    {
        // Shared with the callback, which may outlive this call when an
        // operation ignores its cancellation.
        auto* state = new State;
        GObjectPtr<GCancellable> cancellable(g_cancellable_new());
        start(cancellable.get(), &BoundedCall::completed, state);
        const gint64 now = g_get_monotonic_time();
        if (!state->result && now < m_deadline)
            iterateUntil(state, m_deadline);
        if (!state->result) {
            m_timedOut = true;
            g_cancellable_cancel(cancellable.get());
            iterateUntil(state, g_get_monotonic_time() + gint64{kCancelGraceMilliseconds} * 1000);
        }
        if (!state->result) {
            state->abandoned = true;  // the callback frees it, if it ever runs
            return nullptr;
        }
        GObjectPtr<GAsyncResult> result(state->result);
        delete state;
        return result;
    }

    bool timedOut() const { return m_timedOut; }

private:
    struct State {
        GAsyncResult* result = nullptr;
        bool abandoned = false;
    };

    static void completed(GObject*, GAsyncResult* result, gpointer userData)
    {
        auto* state = static_cast<State*>(userData);
        if (state->abandoned) {
            delete state;
            return;
        }
        state->result = G_ASYNC_RESULT(g_object_ref(result));
    }

    void iterateUntil(State* state, gint64 deadline)
    {
        GSource* timer = nullptr;
        bool expired = false;
        const gint64 remaining = deadline - g_get_monotonic_time();
        timer = g_timeout_source_new(static_cast<guint>(std::max<gint64>(remaining / 1000, 0)));
        g_source_set_callback(
            timer,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &expired, nullptr);
        g_source_attach(timer, m_context);
        while (!state->result && !expired)
            g_main_context_iteration(m_context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
    }

    GMainContext* m_context;
    gint64 m_deadline;
    bool m_timedOut = false;
};

QString timeoutDescription(std::chrono::milliseconds timeout)
{
    return QStringLiteral("the Secret Service did not answer within %1 ms").arg(timeout.count());
}

Attributes makeAttributes(const QString* service, const QString& account)
{
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    if (service)
        g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(service->toUtf8().constData()));
    g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return attributes;
}

// The Secret Service connection, or the reason there is none.
struct ServiceConnection {
    GObjectPtr<SecretService> service;
    QString failure;
};

ServiceConnection connect(BoundedCall& call, std::chrono::milliseconds timeout)
{
    auto result = call.run([](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
        secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, callback, userData);
    });
    if (!result)
        return {nullptr, timeoutDescription(timeout)};
    ErrorPtr error;
    GObjectPtr<SecretService> service(secret_service_get_finish(result.get(), error.out()));
    if (!service && (call.timedOut() || error.wasCancelled()))
        return {nullptr, timeoutDescription(timeout)};
    if (!service)
        return {nullptr, QStringLiteral("no Secret Service is reachable: %1").arg(error.message())};
    return {std::move(service), {}};
}

QString failureOf(const BoundedCall& call, const ErrorPtr& error, std::chrono::milliseconds timeout)
{
    if (call.timedOut() || error.wasCancelled())
        return timeoutDescription(timeout);
    return QStringLiteral("the Secret Service failed: %1").arg(error.message());
}

// Connects, then runs one operation: `start(service, cancellable, callback,
// userData)` begins it and `finish(service, result, error)` completes it.
template <typename T, typename Start, typename Finish>
SecretResult<T> perform(std::chrono::milliseconds timeout, Start start, Finish finish)
{
    BoundedCall call(timeout);
    ServiceConnection connection = connect(call, timeout);
    if (!connection.service)
        return SecretResult<T>::failed(connection.failure);
    SecretService* service = connection.service.get();
    auto result = call.run([&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
        start(service, cancellable, callback, userData);
    });
    if (!result)
        return SecretResult<T>::failed(timeoutDescription(timeout));
    ErrorPtr error;
    SecretResult<T> outcome = finish(service, result.get(), error);
    if (error.error)
        return SecretResult<T>::failed(failureOf(call, error, timeout));
    return outcome;
}

}  // namespace

LibsecretSecretStore::LibsecretSecretStore(std::chrono::milliseconds timeout) : m_timeout(timeout)
{
}

const char* LibsecretSecretStore::schemaName()
{
    return kSchema.name;
}

SecretResult<QByteArray> LibsecretSecretStore::readSecret(const QString& service, const QString& account)
{
    const Attributes attributes = makeAttributes(&service, account);
    return perform<QByteArray>(
        m_timeout,
        [&](SecretService* secrets, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
            secret_service_lookup(secrets, &kSchema, attributes.get(), cancellable, callback, userData);
        },
        [](SecretService* secrets, GAsyncResult* result, ErrorPtr& error) {
            SecretValue* value = secret_service_lookup_finish(secrets, result, error.out());
            if (!value)
                return SecretResult<QByteArray>::notFound();
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            QByteArray secret(bytes, static_cast<qsizetype>(length));
            secret_value_unref(value);
            return SecretResult<QByteArray>::ok(std::move(secret));
        });
}

SecretResult<SecretNothing> LibsecretSecretStore::writeSecret(const QString& service, const QString& account,
                                                              const QByteArray& secret)
{
    const Attributes attributes = makeAttributes(&service, account);
    const QByteArray label = QStringLiteral("%1 (%2)").arg(account, service).toUtf8();
    const bool isText = QString::fromUtf8(secret).toUtf8() == secret;
    SecretValue* value =
        secret_value_new(secret.constData(), secret.size(), isText ? "text/plain" : "application/octet-stream");
    auto outcome = perform<SecretNothing>(
        m_timeout,
        [&](SecretService* secrets, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
            secret_service_store(secrets, &kSchema, attributes.get(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                 value, cancellable, callback, userData);
        },
        [](SecretService* secrets, GAsyncResult* result, ErrorPtr& error) {
            (void)secret_service_store_finish(secrets, result, error.out());
            return SecretResult<SecretNothing>::ok();
        });
    secret_value_unref(value);
    return outcome;
}

SecretResult<SecretNothing> LibsecretSecretStore::deleteSecret(const QString& service, const QString& account)
{
    const Attributes attributes = makeAttributes(&service, account);
    return perform<SecretNothing>(
        m_timeout,
        [&](SecretService* secrets, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
            secret_service_clear(secrets, &kSchema, attributes.get(), cancellable, callback, userData);
        },
        [](SecretService* secrets, GAsyncResult* result, ErrorPtr& error) {
            return secret_service_clear_finish(secrets, result, error.out()) ? SecretResult<SecretNothing>::ok()
                                                                             : SecretResult<SecretNothing>::notFound();
        });
}

SecretResult<QStringList> LibsecretSecretStore::servicesWithAccount(const QString& account)
{
    const Attributes attributes = makeAttributes(nullptr, account);
    return perform<QStringList>(
        m_timeout,
        [&](SecretService* secrets, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer userData) {
            secret_service_search(secrets, &kSchema, attributes.get(), SECRET_SEARCH_ALL, cancellable, callback,
                                  userData);
        },
        [](SecretService* secrets, GAsyncResult* result, ErrorPtr& error) {
            GList* items = secret_service_search_finish(secrets, result, error.out());
            QStringList services;
            for (GList* node = items; node; node = node->next) {
                GHashTable* itemAttributes = secret_item_get_attributes(SECRET_ITEM(node->data));
                if (const auto* itemService = static_cast<const gchar*>(g_hash_table_lookup(itemAttributes, "service")))
                    services.append(QString::fromUtf8(itemService));
                g_hash_table_unref(itemAttributes);
            }
            g_list_free_full(items, g_object_unref);
            return SecretResult<QStringList>::ok(services);
        });
}

}  // namespace diruzu
