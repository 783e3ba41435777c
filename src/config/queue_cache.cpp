// The frame cache and the System V shared-memory helpers of the queue module.
#include "config/queue.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Moves preallocated frame buffers between the lists of one cache: creation fills the free list, a
// get takes the head and a put appends at the tail, so a list hands nodes out in arrival order.
// Each list has its own mutex, and a move between lists is a get followed by a put; in between,
// the node is on neither list and is reached only through the cache's `current`. The shared-memory
// helpers are independent of this, and the id kept here is -1 until shm_set_id stores one.
int g_shm_id = -1;

void cache_list_init(uvc_cache_list_t *list)
{
    pthread_mutex_init(&list->mutex, nullptr);
    list->head = list->tail = nullptr;
    list->count = 0;
}

void cache_node_free(uvc_cache_node_t *node)
{
    if (!node)
        return;
    free(node->data);
    free(node);
}

// Walks the list without taking its mutex and then destroys that mutex, so no other thread may
// still use the list.
void cache_list_free(uvc_cache_list_t *list)
{
    uvc_cache_node_t *n = list->head;
    while (n) {
        uvc_cache_node_t *next = n->next;
        cache_node_free(n);
        n = next;
    }
    list->head = list->tail = nullptr;
    list->count = 0;
    pthread_mutex_destroy(&list->mutex);
}

} // namespace

uvc_cache_t *uvc_cache_create(void)
{
    uvc_cache_t *cache = (uvc_cache_t *)calloc(1, sizeof(uvc_cache_t));
    if (!cache) {
        printf("malloc uvc_cache failure\n");
        return nullptr;
    }
    cache_list_init(&cache->free_list);
    cache_list_init(&cache->used_list);
    for (int i = 0; i < UVC_CACHE_BUFFERS; ++i) {
        uvc_cache_node_t *node = (uvc_cache_node_t *)calloc(1, sizeof(uvc_cache_node_t));
        uint8_t *data = node ? (uint8_t *)malloc(UVC_CACHE_BUFFER_SIZE) : nullptr;
        // A failed node allocation also leaves `data` null, so one test covers both. The node is
        // on no list yet and is freed here; uvc_cache_destroy frees those already queued.
        if (!data) {
            printf("init uvc cache failure\n");
            free(node);
            uvc_cache_destroy(cache);
            return nullptr;
        }
        node->capacity = UVC_CACHE_BUFFER_SIZE;
        node->data = data;
        uvc_cache_put(&cache->free_list, node);
    }
    return cache;
}

int uvc_cache_put(uvc_cache_list_t *list, uvc_cache_node_t *node)
{
    if (!list || !node)
        return -1;
    if (pthread_mutex_lock(&list->mutex) != 0) {
        printf("failed to lock frame cache\n");
        return -1;
    }
    node->next = nullptr;
    if (list->tail)
        list->tail->next = node;
    else
        list->head = node;
    list->tail = node;
    list->count++;
    pthread_mutex_unlock(&list->mutex);
    return 0;
}

int uvc_cache_get(uvc_cache_list_t *list, uvc_cache_node_t **node)
{
    if (!list || !node)
        return -1;
    if (pthread_mutex_lock(&list->mutex) != 0) {
        printf("failed to lock frame cache\n");
        return -1;
    }
    uvc_cache_node_t *n = list->head;
    if (n) {
        list->head = n->next;
        if (!list->head)
            list->tail = nullptr;
        list->count--;
        n->next = nullptr;
    }
    pthread_mutex_unlock(&list->mutex);
    *node = n;
    // An empty list gives -1 with `*node` set to null; a bad argument or failed lock leaves
    // `*node` untouched.
    return n ? 0 : -1;
}

// Frees the node in hand and every node still on either list, then the record.
void uvc_cache_destroy(uvc_cache_t *cache)
{
    if (!cache)
        return;
    // `current` must not also be on a list, or its node would be freed twice.
    cache_node_free(cache->current);
    cache_list_free(&cache->free_list);
    cache_list_free(&cache->used_list);
    free(cache);
}

int shm_create_excl(size_t size)
{
    key_t key = ftok(".", 1);
    if (key == -1) {
        perror("ftok");
        return -1;
    }
    // IPC_EXCL makes this fail with -2 when the key already has a segment; -1 means that no key
    // could be made.
    int id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0666);
    if (id == -1) {
        perror("shmget");
        return -2;
    }
    return id;
}

int shm_open_existing(size_t size)
{
    key_t key = ftok(".", 1);
    if (key == -1) {
        perror("ftok");
        return -1;
    }
    int id = shmget(key, size, 0600);
    if (id == -1) {
        perror("shmget");
        return -2;
    }
    return id;
}

int shm_remove(int shmid)
{
    // The segment disappears only after the last process has detached from it.
    if (shmctl(shmid, IPC_RMID, nullptr) == -1) {
        perror("shmctl");
        return -1;
    }
    return 0;
}

void shm_set_id(int id)
{
    g_shm_id = id;
}

int shm_get_id(void)
{
    return g_shm_id;
}
