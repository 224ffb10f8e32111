/*
 * Keeps a table of each handed-out descriptor with its file identity and a sample reference, under
 * m_mutex. Samples that leave the table through MakeRoom or Clear are destroyed after the lock,
 * and Take hands the sample to its caller.
 */
#include "io/HeldImageFds.h"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <utility>

bool HeldImageFds::StillOpen(const Held& held)
{
    struct stat status {};
    // The same number naming another device or inode means the caller closed it and the number was
    // reused.
    return ::fstat(held.fd, &status) == 0 && status.st_dev == held.device && status.st_ino == held.inode;
}

bool HeldImageFds::MakeRoom()
{
    std::vector<Held> closed;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Still-open entries stay in front, in their order. For example, with limit 2 holding fds 5
    // and 7 where 5 was closed, [7] is left and the answer is true.
    const auto open = std::stable_partition(m_held.begin(), m_held.end(), StillOpen);
    closed.insert(closed.end(), std::make_move_iterator(open), std::make_move_iterator(m_held.end()));
    m_held.erase(open, m_held.end());
    // `closed` lets its samples go after the lock (declared before it, it is destroyed after it).
    return m_held.size() < m_limit;
}

bool HeldImageFds::Hold(int fd, GstSample* sample)
{
    struct stat status {};
    if (!sample || ::fstat(fd, &status) != 0)
        return false;
    kvgst::SamplePtr reference(gst_sample_ref(sample));
    std::lock_guard<std::mutex> lock(m_mutex);
    // On refusal, `reference` was made before the lock and so is released after it.
    if (m_held.size() >= m_limit)
        return false;
    m_held.push_back(Held{fd, status.st_dev, status.st_ino, std::move(reference)});
    return true;
}

kvgst::SamplePtr HeldImageFds::Take(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::find_if(m_held.begin(), m_held.end(), [fd](const Held& held) { return held.fd == fd; });
    if (found == m_held.end())
        return nullptr;
    kvgst::SamplePtr sample = std::move(found->sample);
    m_held.erase(found);
    return sample;
}

void HeldImageFds::Clear()
{
    std::vector<Held> released;
    std::lock_guard<std::mutex> lock(m_mutex);
    released.swap(m_held);
}
