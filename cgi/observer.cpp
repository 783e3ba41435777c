/*
 * An object calls the update functions of its registered observers in slot order, directly on the
 * caller's thread.
 */
#include "observer.h"

#include <cstddef>

void addObserver(Object *obj, Observer *observer)
{
    for (Observer *&slot : obj->Observers) {
        if (slot == nullptr) {
            slot = observer;
            return;
        }
    }
}

void notify(Object *obj)
{
    for (Observer *o : obj->Observers)
        if (o != nullptr && o->update != nullptr)
            o->update();
}

void Object_Constructor(Object *obj, Observer *observer)
{
    // The slots must be cleared first, because addObserver takes the first null one.
    for (Observer *&slot : obj->Observers)
        slot = nullptr;
    obj->notify = notify;
    obj->addObserver = addObserver;
    addObserver(obj, observer);
}

void notify_once(void (*update)())
{
    // Both objects can live on the stack, as notify returns only after update has run.
    Observer o{0, update};
    Object obj;
    Object_Constructor(&obj, &o);
    obj.notify(&obj);
}
