/* The dewarp library's entry points as the tracking-box drawing looks them up. The drawing
 * never calls them; each answers 0 and changes nothing. */
int lens_init_pm_table(void)
{
    return 0;
}

int lens_point_to_pm(void)
{
    return 0;
}

int lens_rect_to_pm(void)
{
    return 0;
}
